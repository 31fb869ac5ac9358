#pragma once

#include "database.h"
#include "list_grid.h"

#include <QDialog>

class QLineEdit;
class QPushButton;

namespace qbt {

class BookShelf;
struct MenuContext;

// The generated e-books, by category, each opened in the player of its package.
class frmEbooks : public QDialog, private ListGridClient {
    Q_OBJECT
  public:
    frmEbooks(MenuContext& context, QWidget* owner);
    ~frmEbooks() override;

    PagedListGrid& grid() { return *grid_; }
    QPushButton* exitButton() const { return doExit_; }
    QPushButton* shelfToggle() const { return shelfToggle_; }
    QPushButton* shareButton() const { return doShare_; }
    // Shares the chosen book (the current cover or row), or every listed book when none is.
    void share();
    BookShelf* shelf() const { return shelf_; }
    QLineEdit* shelfFilter() const { return filter_; }
    Database& database() { return db_; }

  private:
    void fillCell(QStandardItem& item, int gridCol, int dataRow) override;
    bool pressCell(int gridRow, int gridCol, int dataRow) override;
    // What a press on a row's browse icon does: the book's player, or why not.
    void openBook(int dataRow);
    void showShelf(bool on);
    void fillShelf();

    MenuContext& context_;
    Database db_;
    PagedListGrid* grid_;
    QPushButton* doExit_;
    QPushButton* shelfToggle_;
    QPushButton* doShare_;
    QLineEdit* filter_;
    BookShelf* shelf_;
};

}  // namespace qbt
