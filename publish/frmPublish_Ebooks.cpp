/*
 * Shows the e-books in a paged grid where the teacher edits names, order and category in place,
 * marks rows, and saves, adds or deletes them. The grid calls back through the ListGridClient
 * overrides: fillCell draws each cell from the loaded list, while textEditorColumn and pressCell
 * decide what a press edits or opens. The category cell is edited with one hidden combo box, which
 * openComboEditor lays over the cell and comboChosen writes back into the list, marking the row
 * for saveEbooks. Each command and search ends by reloading the list through loadList and showing
 * a page again.
 */
#include "frmPublish_Ebooks.h"

#include "catalog.h"
#include "ebook_filters.h"
#include "frmPublish_EbooksAdd.h"
#include "frmPublish_EbooksFiles.h"
#include "helpers.h"
#include "icons.h"
#include "navigator.h"
#include "paging.h"
#include "publish_context.h"
#include "publish_sql.h"
#include "style.h"
#include "system_actions.h"

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QStandardItem>

namespace qbt {

frmPublish_Ebooks::frmPublish_Ebooks(PublishContext& context, PublishNavigator& navigator)
    : PublishForm(context, navigator, PublishNavigator::Ebooks, QStringLiteral("frmPublish_Ebooks"),
                  QStringLiteral("未完成電子書清單")) {
    // Button i (0 to 2) sits at x = 448 + 108·i, so at 448, 556 and 664, each 102 wide with 6
    // pixels between; the three slots connected below follow this same order.
    const QStringList captions{QStringLiteral("儲存"), QStringLiteral("新增電子書"),
                               QStringLiteral("刪除")};
    for (int i = 0; i < 3; ++i) {
        doFunc_[i] = style::commandButton(this, QStringLiteral("doFunc_%1").arg(i), captions[i]);
        doFunc_[i]->setGeometry(448 + i * 108, 62, 102, 38);
    }

    // The filters own the category box, the name box and the search button; their searchRequested
    // signal is connected to search() below.
    filters_ = new EbookFilters(this, 108, QStringLiteral("Image3"));

    Check1_ = new QCheckBox(QStringLiteral("全選"), this);
    Check1_->setObjectName(QStringLiteral("Check1"));
    Check1_->setGeometry(29, 146, 100, 24);
    auto* label3 = new QLabel(QStringLiteral("資料的顯示順序會先根據分類排序喔！"), this);
    label3->setObjectName(QStringLiteral("Label3"));
    label3->setGeometry(440, 146, 330, 24);
    label3->setAlignment(Qt::AlignRight | Qt::AlignVCenter);

    PagedListGrid::Options options;
    options.gridName = QStringLiteral("gridEbooks");
    options.leftTwips = 435;
    options.top = 174;
    options.widthTwips = 11130;
    // These are grid columns 0 to 7 in this order; fillCell, textEditorColumn, pressCell and the
    // combo editor refer to them by position, so inserting a column shifts every case there.
    options.columns = {{690, Qt::AlignHCenter, QStringLiteral("項次")},
                       {465, Qt::AlignHCenter, QStringLiteral("選取")},
                       {750, Qt::AlignHCenter, QStringLiteral("照片")},
                       {4230, Qt::AlignLeft, QStringLiteral("電子書名稱")},
                       {1200, Qt::AlignHCenter, QStringLiteral("照片數")},
                       {1455, Qt::AlignHCenter, QStringLiteral("分類")},
                       {1605, Qt::AlignHCenter, QStringLiteral("排序")},
                       {720, Qt::AlignHCenter, QStringLiteral("資料夾")}};
    // The grid calls back into this form as its ListGridClient, so it must be built after the
    // filters and check box it relies on.
    grid_ = new PagedListGrid(this, *this, options);
    grid_->setCheckAll(Check1_);

    // One shared combo box serves every category cell and stays hidden until one is pressed; the
    // event filter watches it to tell when the user has actually reached it.
    cboDataInput_ = new QComboBox(this);
    cboDataInput_->setObjectName(QStringLiteral("cboDataInput"));
    cboDataInput_->hide();
    cboDataInput_->installEventFilter(this);
    connect(cboDataInput_, &QComboBox::activated, this, &frmPublish_Ebooks::comboChosen);

    connect(doFunc_[0], &QPushButton::clicked, this, &frmPublish_Ebooks::saveEbooks);
    connect(doFunc_[1], &QPushButton::clicked, this, &frmPublish_Ebooks::addEbooks);
    connect(doFunc_[2], &QPushButton::clicked, this, &frmPublish_Ebooks::deleteEbooks);
    connect(filters_, &EbookFilters::searchRequested, this, &frmPublish_Ebooks::search);

    // Without an open database the form keeps its widgets but loads no categories and no list.
    if (!context_.db.openDatabase()) return;
    filters_->load(context_.db);
    fillFilterCombo(cboDataInput_, categories(), 0);
    // comboChosen reads the editor's index i as category row i + 1, so the entry at 0 is removed
    // here; index −1 shows no choice until openComboEditor sets one.
    cboDataInput_->removeItem(0);
    cboDataInput_->setCurrentIndex(-1);
    loadList();
    grid_->showPage(1);
}

QComboBox* frmPublish_Ebooks::categoryFilter() const {
    return filters_->categoryBox();
}
QLineEdit* frmPublish_Ebooks::nameFilter() const {
    return filters_->nameBox();
}
QPushButton* frmPublish_Ebooks::searchButton() const {
    return filters_->searchButton();
}
const ResultTable& frmPublish_Ebooks::categories() const {
    return filters_->categories();
}

// List column 1 holds the e-book key; pictureFolderOf turns it and the settings into the folder
// path.
QString frmPublish_Ebooks::pictureFolder(int dataRow) const {
    return pictureFolderOf(context_.settings, grid_->list().at(1, dataRow));
}

void frmPublish_Ebooks::loadList() {
    // The query reads six columns: 1 key, 2 name, 3 picture count, 4 category name, 5 order, 6
    // category key; fillCell, comboChosen and saveEbooks index the list by these numbers.
    grid_->setList(readList(context_.db, sql::ebookList(filters_->condition()), 6));
    // With no categories at all, the empty grid points to adding categories first, since the add
    // dialog needs one for each named e-book; otherwise it asks for the first e-book.
    grid_->setEmptyText(filters_->emptyListText(
        filters_->categories().rowCount() == 0
            ? QStringLiteral("還沒有任何分類。請先到「分類管理」新增分類，再回來按「新增電子書」。")
            : QStringLiteral("還沒有電子書。請按「新增電子書」建立第一本，再按該列的照片圖示"
                             "加入照片。")));
}

// Grid columns 3 to 6 show list columns 2 to 5, one number lower; column 2 always gets the picture
// icon, and column 7 gets the folder icon only when the folder exists on disk. Columns 0 and 1 get
// nothing here.
void frmPublish_Ebooks::fillCell(QStandardItem& item, int gridCol, int dataRow) {
    const ResultTable& list = grid_->list();
    switch (gridCol) {
        case 2:
            item.setIcon(icons::pictures());
            break;
        case 3:
            item.setText(list.at(2, dataRow));
            break;
        case 4:
            item.setText(list.at(3, dataRow));
            break;
        case 5:
            item.setText(list.at(4, dataRow));
            break;
        case 6:
            item.setText(list.at(5, dataRow));
            break;
        case 7:
            if (QFileInfo(pictureFolder(dataRow)).isDir()) item.setIcon(icons::folder());
            break;
        default:
            break;
    }
}

// Only the name cell (grid 3 → list 2) and the order cell (grid 6 → list 5) open the text editor;
// 0 means the column is not text-edited, and the category cell goes through pressCell instead.
int frmPublish_Ebooks::textEditorColumn(int gridCol) const {
    return gridCol == 3 || gridCol == 6 ? gridCol - 1 : 0;
}

// Returning true tells the grid the press was handled here. Column 7 returns true even when no
// folder exists, so that press does nothing. Column 5 closes any open text editor first, so only
// one editor is open at a time.
bool frmPublish_Ebooks::pressCell(int gridRow, int gridCol, int dataRow) {
    switch (gridCol) {
        case 2:
            openPictureView(dataRow);
            return true;
        case 5:
            grid_->closeTextEditor();
            openComboEditor(gridRow);
            return true;
        case 7:
            if (QFileInfo(pictureFolder(dataRow)).isDir())
                context_.actions.openDocument(pictureFolder(dataRow));
            return true;
        default:
            return false;
    }
}

// The picture view reads the chosen key and the page to come back to from the shared context.
void frmPublish_Ebooks::openPictureView(int dataRow) {
    context_.currentEbookID = grid_->list().at(1, dataRow);
    context_.returnPage = grid_->currentPage();
    // self is checked after exec() because this form may be destroyed inside the view's modal
    // loop; view is held in a QPointer as well, and deleting a null pointer does nothing.
    QPointer<frmPublish_Ebooks> self(this);
    QPointer<frmPublish_EbooksFiles> view = new frmPublish_EbooksFiles(context_, navigator_, this);
    view->exec();
    delete view.data();
    // The user may have left the publisher's list from inside the picture view.
    if (!self || isUnloaded() || context_.exitRequested) return;
    // search() shows context_.returnPage, so it has to run before returnPage is reset to 0.
    search();
    context_.currentEbookID.clear();
    context_.returnPage = 0;
}

void frmPublish_Ebooks::openComboEditor(int gridRow) {
    // comboEditCol_ and comboEditRow_ record which cell comboChosen writes into; raise() keeps the
    // editor above the grid.
    comboEditCol_ = 5;
    comboEditRow_ = gridRow;
    cboDataInput_->setCurrentIndex(
        findListIndex(grid_->list().at(6, grid_->dataRow(gridRow)), categories()));
    const QRect cell = grid_->cellRect(gridRow, 5);
    cboDataInput_->setGeometry(cell.x(), cell.y() + style::px(15), cell.width(), cell.height());
    cboDataInput_->show();
    cboDataInput_->raise();
}

// comboEditCol_ 0 means no editor is open, which comboChosen checks; the index goes back to −1 so
// the next opening starts without a stale choice.
void frmPublish_Ebooks::closeComboEditor() {
    comboEditorActive_ = false;
    cboDataInput_->hide();
    cboDataInput_->setCurrentIndex(-1);
    comboEditCol_ = 0;
    comboEditRow_ = 0;
}

bool frmPublish_Ebooks::eventFilter(QObject* watched, QEvent* event) {
    // Only a selection made after the user reached the editor is a choice.
    if (watched == cboDataInput_ && event->type() == QEvent::FocusIn) comboEditorActive_ = true;
    return PublishForm::eventFilter(watched, event);
}

// Index i stands for category row i + 1, so choosing the first entry (index 0) gives k = 1. Only a
// different category key rewrites list columns 6 and 4 and marks the row for saving; picking the
// same category just closes the editor.
void frmPublish_Ebooks::comboChosen(int index) {
    if (!comboEditorActive_ || comboEditCol_ == 0 || index < 0) return;
    ResultTable& list = grid_->list();
    const int d = grid_->dataRow(comboEditRow_);
    const int k = index + 1;
    if (categories().at(1, k) != list.at(6, d)) {
        list.set(6, d, categories().at(1, k));
        list.set(4, d, categories().at(2, k));
        grid_->setCellText(comboEditRow_, comboEditCol_, categories().at(2, k));
        grid_->setMark(comboEditRow_, true);
    }
    closeComboEditor();
}

// confirmSave returns the data rows to save, and each one becomes an update built from list
// columns 1, 2, 6 and 5 (key, name, category key, order). In-place edits reach the database only
// here, and nothing is reloaded when no row comes back.
void frmPublish_Ebooks::saveEbooks() {
    const ResultTable& list = grid_->list();
    const QList<int> rows = grid_->confirmSave(context_.dialogs, QStringLiteral("儲存電子書"));
    if (rows.isEmpty()) return;
    QStringList updates;
    for (int row : rows)
        updates.append(sql::ebookUpdate(list.at(1, row), list.at(2, row), list.at(6, row),
                                        list.at(5, row), context_.user.userID, context_.clock));
    saveListEdits(context_.db, updates);
    loadList();
    grid_->showPage(grid_->currentPage());
}

// The list is reloaded however the dialog closed, because a save inside it may already have
// inserted rows.
void frmPublish_Ebooks::addEbooks() {
    frmPublish_EbooksAdd dialog(context_, this);
    dialog.exec();
    loadList();
    grid_->showPage(grid_->currentPage());
}

// The list is reloaded even when no key came back, and setList replaces the loaded list, dropping
// any unsaved in-place edits.
void frmPublish_Ebooks::deleteEbooks() {
    const QStringList keys = grid_->confirmDelete(context_.dialogs, QStringLiteral("刪除電子書"));
    if (!keys.isEmpty()) saveListEdits(context_.db, sql::ebookDeletes(keys));
    loadList();
    grid_->showPage(grid_->currentPage());
}

// This shows context_.returnPage rather than page 1, so a return from the picture view lands on
// the page it left.
void frmPublish_Ebooks::search() {
    loadList();
    grid_->showPage(context_.returnPage);
}

}  // namespace qbt
