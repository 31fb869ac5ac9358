/*
 * Declares the preview list form, which serves the shared paged grid as its cell client and keeps
 * one busy flag for the duration of a running preview.
 */
#pragma once

#include "list_grid.h"
#include "publish_form.h"

namespace qbt {

class BusyFrame;
class EbookFilters;

// Shows an unfinished e-book in the previewer, straight from its picture folder.
class frmPublish_Preview : public PublishForm, private ListGridClient {
    Q_OBJECT
  public:
    frmPublish_Preview(PublishContext& context, PublishNavigator& navigator);

    PagedListGrid& grid() { return *grid_; }
    EbookFilters& filters() { return *filters_; }
    // The busy frame shown while the hand-off file is written.
    QWidget* preparing() const;
    bool isBusy() const { return busy_; }

    void preview(int dataRow);
    void search();

  private:
    void fillCell(QStandardItem& item, int gridCol, int dataRow) override;
    bool pressCell(int gridRow, int gridCol, int dataRow) override;
    void loadList();
    void setPreparing(bool show);

    PagedListGrid* grid_;
    EbookFilters* filters_;
    BusyFrame* frmPrepare_;
    // Set on entry to preview(); cleared on the hand-off error path or when the run finishes.
    bool busy_ = false;
};

}  // namespace qbt
