/*
 * Declares the category list form, which serves its paged grid as the client for cells and text
 * editors.
 */
#pragma once

#include "list_grid.h"
#include "publish_form.h"

class QCheckBox;
class QPushButton;

namespace qbt {

// The publisher's first window: the category list.
class frmPublish_Type : public PublishForm, private ListGridClient {
    Q_OBJECT
  public:
    frmPublish_Type(PublishContext& context, PublishNavigator& navigator);

    PagedListGrid& grid() { return *grid_; }
    // n runs from 0 to 2, in the order add, save, delete.
    QPushButton* command(int n) const { return doFunc_[n]; }
    QCheckBox* checkAll() const { return Check1_; }

    void addCategories();     // doFunc(0)
    void saveCategories();    // doFunc(1)
    void deleteCategories();  // doFunc(2)

  private:
    void fillCell(QStandardItem& item, int gridCol, int dataRow) override;
    int textEditorColumn(int gridCol) const override;
    // Only the sort column's editor is centred.
    bool textEditorCentred(int gridCol) const override { return gridCol == 3; }
    // Rereads the list and shows the current page again.
    void reload();

    PagedListGrid* grid_;
    QPushButton* doFunc_[3];
    QCheckBox* Check1_;
};

}  // namespace qbt
