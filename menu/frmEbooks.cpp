/*
 * Shows the finished e-books from the database either as a paged list or as a shelf of covers, and
 * opens or shares them. The constructor reads the list once. The grid fills its cells through
 * fillCell and reports presses through pressCell, while fillShelf rebuilds the shelf from the same
 * list and the name filter. Both views end in openBook, which starts the book's own player; share
 * hands either one folder or all existing ones to frmShare. A data row is a row of the read list,
 * counted from 1.
 */
#include "frmEbooks.h"

#include "frmShare.h"

#include "book_shelf.h"
#include "catalog.h"
#include "dialogs.h"
#include "helpers.h"
#include "icons.h"
#include "menu_context.h"
#include "publish_sql.h"
#include "style.h"
#include "system_actions.h"
#include "ui_helpers.h"

#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStandardItem>
#include <QTableView>

namespace qbt {

frmEbooks::frmEbooks(MenuContext& context, QWidget* owner)
    : QDialog(owner),
      context_(context),
      db_(context.settings.databaseFile, QStringLiteral("QBT_Menu"), context.dialogs) {
    // A database that cannot be opened ends the program with exit code 1.
    db_.setOpenFailureHandler([&context] { context.actions.endProgram(1); });
    setObjectName(QStringLiteral("frmEbooks"));
    setProperty("suiteForm", true);
    setAttribute(Qt::WA_StyledBackground);
    setModal(true);
    setFixedSize(800, 578);
    auto* heading = new QLabel(QStringLiteral("已完成電子書列表"), this);
    heading->setFont(style::kaiFont(22));
    heading->setGeometry(31, 16, 400, 44);
    doExit_ = style::commandButton(this, QStringLiteral("doExit"), QStringLiteral("關閉"));
    doExit_->setGeometry(680, 18, 90, 40);
    connect(doExit_, &QPushButton::clicked, this, &QDialog::close);

    // At 15 twips a pixel, 465 and 11130 twips come to 31 and 742 px, the position and width the
    // shelf gets below, so both views cover the same area.
    PagedListGrid::Options options;
    options.gridName = QStringLiteral("gridEbooks");
    options.leftTwips = 465;
    options.top = 80;
    options.widthTwips = 11130;
    options.singleCell = false;
    options.numberColumn = false;
    options.markColumn = false;
    // The last column gives up 5 px so that the columns fill the grid inside its border (741 px).
    options.columns = {{6360, Qt::AlignLeft, QStringLiteral("電子書名稱")},
                       {1635, Qt::AlignHCenter, QStringLiteral("照片數")},
                       {1950, Qt::AlignLeft, QStringLiteral("分類")},
                       {1170, Qt::AlignLeft, QStringLiteral("瀏覽")}};
    grid_ = new PagedListGrid(this, *this, options);
    grid_->setEmptyText(
        QStringLiteral("還沒有已完成的電子書。請回主選單按「製作電子書」，新增電子書、加入照片後，"
                       "在「產生電子書」完成第一本。"));

    // Beside the list: the same books as a shelf of covers, chosen by a toggle that is
    // remembered, with a name filter of its own.
    shelf_ = new BookShelf(this);
    shelf_->setGeometry(31, 80, 742, 480);
    shelf_->hide();
    connect(shelf_, &BookShelf::openRequested, this, &frmEbooks::openBook);
    filter_ = new QLineEdit(this);
    filter_->setObjectName(QStringLiteral("txtShelfFilter"));
    filter_->setPlaceholderText(QStringLiteral("找書名…"));
    filter_->setAccessibleName(QStringLiteral("依書名找電子書"));
    filter_->setClearButtonEnabled(true);
    filter_->setGeometry(402, 22, 160, 34);
    filter_->hide();
    // Each keystroke rebuilds the shelf from the full list, so the shelf always matches the
    // current text.
    connect(filter_, &QLineEdit::textChanged, this, &frmEbooks::fillShelf);
    // Enter after a name opens the first book found.
    connect(filter_, &QLineEdit::returnPressed, this, [this] {
        // bookIndex(0) is the first book left after filtering; when no book matches, Enter does
        // nothing.
        const QModelIndex first = shelf_->bookIndex(0);
        if (first.isValid()) openBook(first.data(ShelfModel::DataRowRole).toInt());
    });
    shelfToggle_ = style::commandButton(this, QStringLiteral("doShelf"), QStringLiteral("書架"));
    shelfToggle_->setCheckable(true);
    shelfToggle_->setFocusPolicy(Qt::StrongFocus);
    shelfToggle_->setGeometry(572, 18, 100, 40);
    // Enter belongs to the shelf and the name box, never to a button of this window.
    shelfToggle_->setAutoDefault(false);
    doExit_->setAutoDefault(false);
    // The choice is stored as well as shown, so the next opening of this window starts in the same
    // view.
    connect(shelfToggle_, &QPushButton::toggled, this, [this](bool on) {
        showShelf(on);
        rememberShelf(context_, on);
    });

    doShare_ = style::commandButton(this, QStringLiteral("doShare"), QStringLiteral("分享"));
    doShare_->setGeometry(292, 18, 100, 40);
    doShare_->setAutoDefault(false);
    doShare_->setToolTip(
        QStringLiteral("用 QR 碼把選好的書（沒有選就是整個書架）分享給同一個網路的平板和手機"));
    connect(doShare_, &QPushButton::clicked, this, &frmEbooks::share);

    setFormTitle(this, context_.settings, QStringLiteral("已完成電子書列表"),
                 context_.user.userName);
    // Without a database the window stays open with an empty list and the shelf toggle off.
    if (!db_.openDatabase()) return;
    // Columns 2 to 5 of each row hold the name, photo count, category and folder, as fillCell,
    // share and openBook read them.
    grid_->setList(readList(db_, sql::generatedList(), 5));
    grid_->showPage(1);
    // Checking the toggle emits toggled, which runs showShelf and stores the same choice again; an
    // unchecked start needs nothing, because the list is already shown.
    if (rememberedShelf(context_)) shelfToggle_->setChecked(true);
}

void frmEbooks::showShelf(bool on) {
    shelfToggle_->setText(on ? QStringLiteral("清單") : QStringLiteral("書架"));
    shelfToggle_->setToolTip(on ? QStringLiteral("改用清單顯示") : QStringLiteral("改用書架顯示"));
    filter_->setVisible(on);
    // An empty list keeps its note of what to do first.
    shelf_->setVisible(on && grid_->list().rowCount() > 0);
    if (on) {
        fillShelf();
        // The list and its page bar stay as they are underneath, out of sight.
        grid_->grid()->hide();
        grid_->pageBar()->hide();
        grid_->emptyNote()->setVisible(grid_->list().rowCount() == 0);
        shelf_->setFocus();
    } else {
        // Showing the page the list was on brings the list back as it was before the shelf covered
        // it.
        grid_->showPage(grid_->currentPage());
    }
}

void frmEbooks::fillShelf() {
    shelf_->shelfModel()->setGroups(shelfGroups(grid_->list(), filter_->text()));
    // The first book found becomes current, so the arrow keys and Enter start from it.
    if (shelf_->shelfModel()->bookCount() > 0) shelf_->setCurrentIndex(shelf_->bookIndex(0));
}

frmEbooks::~frmEbooks() {
    db_.closeDatabase();
}

// The grid asks for one cell at a time; column 3 holds only the book icon that pressCell treats as
// the open button.
void frmEbooks::fillCell(QStandardItem& item, int gridCol, int dataRow) {
    const ResultTable& list = grid_->list();
    switch (gridCol) {
        case 0: {
            item.setText(list.at(2, dataRow));
            QFont bold = item.font();
            bold.setBold(true);
            item.setFont(bold);
            break;
        }
        case 1:
            item.setText(list.at(3, dataRow));
            break;
        case 2:
            item.setText(list.at(4, dataRow));
            break;
        case 3:
            item.setIcon(icons::book());
            break;
        default:
            break;
    }
}

bool frmEbooks::pressCell(int, int gridCol, int dataRow) {
    // Only a press on the icon column opens the book.
    if (gridCol == 3) openBook(dataRow);
    return true;
}

void frmEbooks::share() {
    const ResultTable& list = grid_->list();
    if (list.rowCount() == 0) {
        context_.dialogs.info(QStringLiteral("還沒有已完成的電子書可以分享。"),
                              QStringLiteral("分享"));
        return;
    }
    // 0 means no single book: a heading current on the shelf gives its dataRow 0, and no current
    // entry or cell also gives 0.
    int chosen = 0;
    if (shelf_->isVisible()) {
        chosen = shelf_->currentIndex().data(ShelfModel::DataRowRole).toInt();
    } else if (const QModelIndex current = grid_->grid()->currentIndex(); current.isValid()) {
        chosen = grid_->dataRow(current.row());
    }
    QStringList folders;
    QString title;
    const auto folderOf = [&list](int row) { return QDir::fromNativeSeparators(list.at(5, row)); };
    // A single chosen book keeps its folder even if it is gone, which is caught below; the whole
    // shelf takes only folders that still exist, and the count in the title is of those.
    if (chosen >= 1 && chosen <= list.rowCount()) {
        folders << folderOf(chosen);
        title = QStringLiteral("分享「") + list.at(2, chosen) + QStringLiteral("」");
    } else {
        for (int row = 1; row <= list.rowCount(); ++row)
            if (QFileInfo(folderOf(row)).isDir()) folders << folderOf(row);
        title = QStringLiteral("分享整個書架（%1 本書）").arg(folders.size());
    }
    // An empty folders list means no book folder exists; for a single book only its own folder is
    // checked.
    if (folders.isEmpty() || !QFileInfo(folders.first()).isDir()) {
        context_.dialogs.message(QStringLiteral("資料夾已不存在！無法分享此本電子書。"),
                                 MsgIcon::Critical, MsgButtons::Ok, QStringLiteral("分享"));
        return;
    }
    // exec blocks until the share window closes, so the window can live on this stack frame.
    frmShare window(context_.settings.shareServer, folders, title, shareNetworks(),
                    context_.dialogs, this);
    window.exec();
}

void frmEbooks::openBook(int dataRow) {
    const QString folder = QDir::fromNativeSeparators(grid_->list().at(5, dataRow));
    if (!QFileInfo(folder).isDir()) {
        context_.dialogs.message(QStringLiteral("資料夾已不存在！無法開啟此本電子書。"),
                                 MsgIcon::Critical, MsgButtons::Ok, QStringLiteral("瀏覽電子書"));
        return;
    }
    // The player is a program inside the book folder itself, and it is started only when that file
    // exists.
    const QString player = QDir(folder).filePath(programFileName(QStringLiteral("eBook")));
    if (QFileInfo(player).isFile()) context_.actions.startDetached(player, QString());
}

}  // namespace qbt
