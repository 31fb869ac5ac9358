/*
 * Declares the form for unfinished e-books, the ListGridClient callbacks its grid uses, and the
 * state of its single in-cell category editor.
 */
#pragma once

#include "list_grid.h"
#include "publish_form.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;

namespace qbt {

class EbookFilters;

// The list of e-books not generated yet, with category and name filters.
class frmPublish_Ebooks : public PublishForm, private ListGridClient {
    Q_OBJECT
  public:
    frmPublish_Ebooks(PublishContext& context, PublishNavigator& navigator);

    PagedListGrid& grid() { return *grid_; }
    // n must be 0 (save), 1 (add) or 2 (delete).
    QPushButton* command(int n) const { return doFunc_[n]; }
    QCheckBox* checkAll() const { return Check1_; }
    QComboBox* categoryFilter() const;
    QLineEdit* nameFilter() const;
    QPushButton* searchButton() const;
    QComboBox* categoryEditor() const { return cboDataInput_; }
    bool comboEditorActive() const { return comboEditorActive_; }
    const ResultTable& categories() const;

    void saveEbooks();    // doFunc(0)
    void addEbooks();     // doFunc(1)
    void deleteEbooks();  // doFunc(2)
    void search();        // Image3

    QString pictureFolder(int dataRow) const;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void fillCell(QStandardItem& item, int gridCol, int dataRow) override;
    int textEditorColumn(int gridCol) const override;
    // Only the order column centres its editor text; the name column does not.
    bool textEditorCentred(int gridCol) const override { return gridCol == 6; }
    bool pressCell(int gridRow, int gridCol, int dataRow) override;
    void closeOtherEditors() override { closeComboEditor(); }

    void loadList();
    void openPictureView(int dataRow);
    void openComboEditor(int gridRow);
    void closeComboEditor();
    void comboChosen(int index);

    PagedListGrid* grid_;
    QPushButton* doFunc_[3];
    QCheckBox* Check1_;
    EbookFilters* filters_;
    QComboBox* cboDataInput_;
    // These are the grid row and column the combo editor writes into; column 0 means no editor is
    // open.
    int comboEditCol_ = 0;
    int comboEditRow_ = 0;
    // Set on the combo's FocusIn and cleared when it closes; comboChosen ignores choices while it
    // is false.
    bool comboEditorActive_ = false;
};

}  // namespace qbt
