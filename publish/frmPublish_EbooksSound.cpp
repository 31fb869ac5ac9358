/*
 * A paged list of e-books in which each shown row has its own combo box for choosing a sound;
 * changed rows are marked and then saved together. The sound table is read once into sounds_.
 * Every time the grid shows a page, loadRowCombos discards the old boxes and places new ones over
 * grid column 3, each preset to the row's stored sound. A choice in a box writes the sound's id
 * and name into list columns 3 and 4 and marks the row. save sends one update for each confirmed
 * row and then rereads the list.
 */
#include "frmPublish_EbooksSound.h"

#include "catalog.h"
#include "ebook_filters.h"
#include "navigator.h"
#include "paging.h"
#include "publish_context.h"
#include "publish_sql.h"
#include "style.h"

#include <QComboBox>
#include <QPushButton>
#include <QStandardItem>
#include <QTableWidget>

namespace qbt {

frmPublish_EbooksSound::frmPublish_EbooksSound(PublishContext& context, PublishNavigator& navigator)
    : PublishForm(context, navigator, PublishNavigator::Sounds,
                  QStringLiteral("frmPublish_EbooksSound"), QStringLiteral("聲音效果")) {
    const QStringList captions{QStringLiteral("儲存"), QStringLiteral("重新整理")};
    // Two command buttons, save and reread, are placed 108 pixels apart.
    for (int i = 0; i < 2; ++i) {
        doFunc_[i] = style::commandButton(this, QStringLiteral("doFunc_%1").arg(i), captions[i]);
        doFunc_[i]->setGeometry(556 + i * 108, 62, 102, 38);
    }
    filters_ = new EbookFilters(this, 108, QStringLiteral("Image3"));

    PagedListGrid::Options options;
    options.gridName = QStringLiteral("gridEbooks");
    options.leftTwips = 435;
    options.top = 156;
    options.widthTwips = 11145;
    options.columns = {{960, Qt::AlignHCenter, QStringLiteral("項次")},
                       {540, Qt::AlignHCenter, QStringLiteral("選取")},
                       {6735, Qt::AlignLeft, QStringLiteral("電子書名稱")},
                       {2895, Qt::AlignHCenter, QStringLiteral("翻頁音效")}};
    grid_ = new PagedListGrid(this, *this, options);
    connect(grid_, &PagedListGrid::pageShown, this, &frmPublish_EbooksSound::loadRowCombos);

    connect(doFunc_[0], &QPushButton::clicked, this, &frmPublish_EbooksSound::save);
    connect(doFunc_[1], &QPushButton::clicked, this, &frmPublish_EbooksSound::reread);
    connect(filters_, &EbookFilters::searchRequested, this, &frmPublish_EbooksSound::search);

    // If the database cannot be opened, the form stays empty: no filters, sounds or list are
    // loaded.
    if (!context_.db.openDatabase()) return;
    filters_->load(context_.db);
    context_.db.queryTable(sql::soundTable(), 3, sounds_);
    loadList();
    grid_->showPage(1);
}

void frmPublish_EbooksSound::loadList() {
    // List columns, as the code uses them: 1 is the e-book id, 2 its name, 3 the sound id and 4
    // the sound name.
    grid_->setList(readList(context_.db, sql::soundList(filters_->condition()), 4));
    grid_->setEmptyText(filters_->emptyListText(
        QStringLiteral("沒有還未產生的電子書可以選翻頁音效。請先到「電子書清單」新增電子書。")));
}

void frmPublish_EbooksSound::fillCell(QStandardItem& item, int gridCol, int dataRow) {
    // Only the name column gets text; the sound column's cell stays blank under its combo box.
    if (gridCol == 2) item.setText(grid_->list().at(2, dataRow));
}

bool frmPublish_EbooksSound::pressCell(int, int, int) {
    return true;  // only the mark column reacts; the sound boxes handle their own column
}

void frmPublish_EbooksSound::unloadRowCombos() {
    // The boxes are children of the form, so they are deleted explicitly; closeOtherEditors also
    // calls this.
    for (QComboBox* box : boxes_) delete box;
    boxes_.clear();
}

void frmPublish_EbooksSound::loadRowCombos() {
    unloadRowCombos();
    for (int r = 0; r < grid_->shownRows(); ++r) {
        auto* box = new QComboBox(this);
        box->setObjectName(QStringLiteral("cboDataInput_%1").arg(r + 1));
        // Filled while disabled, so the selection made here is not taken as a choice.
        box->setEnabled(false);
        // fillFilterCombo adds a leading entry, which removeItem drops, so box index i corresponds
        // to row i + 1 of sounds_. soundChosen relies on this mapping.
        fillFilterCombo(box, sounds_, 0);
        box->removeItem(0);
        box->setCurrentIndex(findListIndex(grid_->list().at(3, grid_->dataRow(r)), sounds_));
        const QRect cell = grid_->cellRect(r, 3);
        box->setGeometry(cell.x(), cell.y() + style::px(15), cell.width(), cell.height() - 1);
        box->show();
        box->raise();
        box->setEnabled(true);
        // activated fires only on a user's choice, so the preset made above never counts as an
        // edit. r is the grid row, not the data row.
        connect(box, &QComboBox::activated, this, [this, r](int index) { soundChosen(r, index); });
        boxes_.append(box);
    }
    // The grid is lowered so the boxes stay on top of it.
    grid_->grid()->lower();
}

void frmPublish_EbooksSound::soundChosen(int gridRow, int index) {
    QComboBox* box = boxes_.value(gridRow);
    // Nothing happens for a row without a box, a disabled box or an empty selection.
    if (!box || !box->isEnabled() || index < 0) return;
    ResultTable& list = grid_->list();
    const int d = grid_->dataRow(gridRow);
    const int k = index + 1;
    // Choosing the sound that is already stored leaves the row unmarked. For example, index 0 is
    // compared with sounds_ row 1.
    if (sounds_.at(1, k) == list.at(3, d)) return;
    list.set(3, d, sounds_.at(1, k));
    list.set(4, d, sounds_.at(2, k));
    grid_->setMark(gridRow, true);
}

void frmPublish_EbooksSound::save() {
    const ResultTable& list = grid_->list();
    const QList<int> rows = grid_->confirmSave(context_.dialogs, QStringLiteral("儲存聲音效果"));
    // An empty result means the user confirmed nothing, so nothing is written.
    if (rows.isEmpty()) return;
    QStringList updates;
    for (int row : rows)
        updates.append(sql::soundUpdate(list.at(1, row), list.at(3, row), context_.user.userID,
                                        context_.clock));
    saveListEdits(context_.db, updates);
    // Rereading keeps the current page and shows the stored values after saving.
    reread();
}

void frmPublish_EbooksSound::reread() {
    loadList();
    grid_->showPage(grid_->currentPage());
}

void frmPublish_EbooksSound::search() {
    // A new search starts at page 1, because the filtered list may have fewer pages than before.
    loadList();
    grid_->showPage(1);
}

}  // namespace qbt
