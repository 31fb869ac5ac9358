#pragma once

#include "database.h"

#include <QObject>
#include <QString>
#include <QVector>
#include <functional>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QStandardItem;
class QStandardItemModel;
class QTableView;
class QTimer;
class QWidget;

namespace qbt {

class Dialogs;

struct GridColumn {
    int widthTwips;
    Qt::Alignment alignment;
    QString heading;  // shown over the column
};

// What a list window adds to the paged grid: its cells, its editable columns and the columns
// with actions of their own.
class ListGridClient {
  public:
    virtual ~ListGridClient() = default;
    // Content of one cell of the shown page; the row number and the mark column are the grid's.
    virtual void fillCell(QStandardItem& item, int gridCol, int dataRow) = 0;
    // The list column that the text editor edits at this grid column; 0 when none.
    virtual int textEditorColumn(int /*gridCol*/) const { return 0; }
    virtual bool textEditorCentred(int /*gridCol*/) const { return false; }
    // A press on a column with an action of its own; false when the column has none.
    virtual bool pressCell(int /*gridRow*/, int /*gridCol*/, int /*dataRow*/) { return false; }
    // Closes the window's own editors besides the text editor.
    virtual void closeOtherEditors() {}
};

// One query result shown ten rows at a time, with the page bar under it, the mark column, the
// in-grid text editor and the save and delete flows over marked rows.
class PagedListGrid : public QObject {
    Q_OBJECT
  public:
    struct Options {
        QString gridName;
        int leftTwips = 0;
        int top = 0;  // pixels
        int widthTwips = 0;
        QVector<GridColumn> columns;
        bool singleCell = true;
        bool numberColumn = true;  // column 0 numbers the rows across pages
        bool markColumn = true;
        bool deferredPageChoice = true;  // through Timer1; otherwise at once
    };

    PagedListGrid(QWidget* form, ListGridClient& client, Options options);

    QTableView* grid() const { return grid_; }
    // The cells of the shown page: the grid's model.
    QStandardItemModel* cells() const { return cells_; }
    QWidget* pageBar() const { return picPageBar_; }
    QPushButton* prevButton() const { return doPrevPage_; }
    QPushButton* nextButton() const { return doNextPage_; }
    QComboBox* pageChoice() const { return cboToPage_; }
    QLabel* totalPagesLabel() const { return lbltotalPage_; }
    QTimer* pageTimer() const { return Timer1_; }
    QLineEdit* textEditor() const { return txtDataInput_; }
    // The line shown in place of the grid while the list is empty: what to do next.
    QLabel* emptyNote() const { return lblEmpty_; }
    void setEmptyText(const QString& text);
    void setCheckAll(QCheckBox* check);

    ResultTable& list() { return list_; }
    const ResultTable& list() const { return list_; }
    // The whole query result the pages show (the window reads it from the catalog).
    void setList(ResultTable list) { list_ = std::move(list); }
    void showPage(int page);

    int pageSize() const { return pageSize_; }
    int currentPage() const { return currentPage_; }
    int totalPages() const { return totalPages_; }
    int editCol() const { return editCol_; }
    int editRow() const { return editRow_; }
    int shownRows() const;
    int dataRow(int gridRow) const;

    bool isMarked(int gridRow) const;
    void setMark(int gridRow, bool marked);
    void setCellText(int gridRow, int gridCol, const QString& text);
    // Where a cell lies in the window's coordinates (for editors placed over it).
    QRect cellRect(int gridRow, int gridCol) const;

    void openTextEditor(int gridRow, int gridCol);
    void commitTextEdit(int gridCol, int gridRow);
    void closeTextEditor();
    bool textEditorOpen() const { return editCol_ != 0 || editRow_ != 0; }

    // The data rows of the marked rows once the teacher has confirmed saving them; empty when
    // none is marked (said) or the teacher declined. The window saves them.
    QList<int> confirmSave(Dialogs& dialogs, const QString& title);
    // The keys of the marked rows once the teacher has confirmed deleting them; empty otherwise.
    QStringList confirmDelete(Dialogs& dialogs, const QString& title);

    QList<int> markedGridRows() const;

  Q_SIGNALS:
    void pageShown();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void pressed(int gridRow, int gridCol);

    QWidget* form_;
    ListGridClient& client_;
    Options options_;
    QTableView* grid_;
    QStandardItemModel* cells_;
    QWidget* picPageBar_;
    QPushButton* doPrevPage_;
    QPushButton* doNextPage_;
    QComboBox* cboToPage_;
    QLabel* lbltotalPage_;
    QTimer* Timer1_ = nullptr;
    QLineEdit* txtDataInput_;
    QLabel* lblEmpty_;
    QCheckBox* check1_ = nullptr;

    ResultTable list_;
    int pageSize_ = 10;
    int currentPage_ = 0;
    int totalPages_ = 0;
    int editCol_ = 0;
    int editRow_ = 0;
};

// Empties a combo box, adds "全部" and column 2 of every row, selects position.
void fillFilterCombo(QComboBox* combo, const ResultTable& table, int position);
// Disables the combo box and removes every entry.
void clearCombo(QComboBox* combo);

}  // namespace qbt
