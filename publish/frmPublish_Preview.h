#pragma once

#include "list_grid.h"
#include "publish_form.h"

class QFrame;
class QProgressBar;
class QTimer;

namespace qbt {

class EbookFilters;

// Shows an unfinished e-book in the previewer, straight from its picture folder.
class frmPublish_Preview : public PublishForm, private ListGridClient {
    Q_OBJECT
public:
    frmPublish_Preview(PublishContext& context, PublishNavigator& navigator);

    PagedListGrid& grid() { return *grid_; }
    EbookFilters& filters() { return *filters_; }
    QFrame* preparing() const { return frmPrepare_; }
    bool isBusy() const { return busy_; }

    void preview(int dataRow);
    void search();

private:
    void fillCell(QTableWidgetItem& item, int gridCol, int dataRow) override;
    bool pressCell(int gridRow, int gridCol, int dataRow) override;
    void loadList();
    void setPreparing(bool show);

    PagedListGrid* grid_;
    EbookFilters* filters_;
    QFrame* frmPrepare_;
    QProgressBar* pbar_;
    QTimer* Timer2_;
    bool busy_ = false;
};

}  // namespace qbt
