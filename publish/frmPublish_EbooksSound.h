#pragma once

#include "list_grid.h"
#include "publish_form.h"

#include <QList>

class QComboBox;
class QPushButton;

namespace qbt {

class EbookFilters;

// The background sound of every unfinished e-book, chosen in a box on its row.
class frmPublish_EbooksSound : public PublishForm, private ListGridClient {
    Q_OBJECT
  public:
    frmPublish_EbooksSound(PublishContext& context, PublishNavigator& navigator);

    PagedListGrid& grid() { return *grid_; }
    QPushButton* command(int n) const { return doFunc_[n]; }
    EbookFilters& filters() { return *filters_; }
    // The sound box of grid row gridRow (element gridRow + 1 of the array).
    QComboBox* soundBox(int gridRow) const { return boxes_.value(gridRow); }
    int soundBoxCount() const { return static_cast<int>(boxes_.size()); }
    const ResultTable& sounds() const { return sounds_; }

    void save();    // doFunc(0)
    void reread();  // doFunc(1)
    void search();  // Image3

  private:
    void fillCell(QStandardItem& item, int gridCol, int dataRow) override;
    bool pressCell(int gridRow, int gridCol, int dataRow) override;
    void closeOtherEditors() override { unloadRowCombos(); }

    void loadList();
    void loadRowCombos();
    void unloadRowCombos();
    void soundChosen(int gridRow, int index);

    PagedListGrid* grid_;
    EbookFilters* filters_;
    QPushButton* doFunc_[2];
    ResultTable sounds_;
    QList<QComboBox*> boxes_;
};

}  // namespace qbt
