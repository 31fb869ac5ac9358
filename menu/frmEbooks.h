#pragma once

#include "database.h"
#include "list_grid.h"

#include <QDialog>

class QPushButton;

namespace qbt {

struct MenuContext;

// The generated e-books, by category, each opened in the player of its package.
class frmEbooks : public QDialog, private ListGridClient {
    Q_OBJECT
  public:
    frmEbooks(MenuContext& context, QWidget* owner);
    ~frmEbooks() override;

    PagedListGrid& grid() { return *grid_; }
    QPushButton* exitButton() const { return doExit_; }
    Database& database() { return db_; }

  private:
    void fillCell(QStandardItem& item, int gridCol, int dataRow) override;
    bool pressCell(int gridRow, int gridCol, int dataRow) override;

    MenuContext& context_;
    Database db_;
    PagedListGrid* grid_;
    QPushButton* doExit_;
};

}  // namespace qbt
