/*
 * A paged list of unfinished e-books in which pressing the preview cell of a book with pictures
 * launches an external previewer. preview() collects the book's name, picture files, sound, cover,
 * notice and install folder into a PreviewInput and writes a hand-off file from it. It then runs
 * the previewer with the user id and hand-off name as the argument. While the previewer runs, the
 * form is disabled and busy_ blocks another preview; when the run finishes, both are reset and the
 * hand-off file is removed. The busy frame shows only while the hand-off file is being written.
 */
#include "frmPublish_Preview.h"

#include "busy_frame.h"
#include "catalog.h"
#include "dialogs.h"
#include "ebook_filters.h"
#include "helpers.h"
#include "icons.h"
#include "navigator.h"
#include "package.h"
#include "preview.h"
#include "publish_context.h"
#include "publish_sql.h"
#include "style.h"
#include "system_actions.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QProgressBar>
#include <QSaveFile>
#include <QStandardItem>

namespace qbt {

frmPublish_Preview::frmPublish_Preview(PublishContext& context, PublishNavigator& navigator)
    : PublishForm(context, navigator, PublishNavigator::Preview,
                  QStringLiteral("frmPublish_Preview"), QStringLiteral("預覽電子書")) {
    filters_ = new EbookFilters(this, 108, QStringLiteral("Image1"));
    PagedListGrid::Options options;
    options.gridName = QStringLiteral("gridEbooks");
    options.leftTwips = 465;
    options.top = 156;
    options.widthTwips = 11130;
    options.singleCell = false;
    options.markColumn = false;
    // Grid columns 1 to 4 show list columns 2 to 5. List column 3 is the picture count, column 6
    // the sound file name, and grid column 5 carries the preview icon.
    options.columns = {{690, Qt::AlignHCenter, QStringLiteral("項次")},
                       {5445, Qt::AlignLeft, QStringLiteral("電子書名稱")},
                       {690, Qt::AlignHCenter, QStringLiteral("照片數")},
                       {1980, Qt::AlignHCenter, QStringLiteral("分類")},
                       {1590, Qt::AlignHCenter, QStringLiteral("翻頁音效")},
                       {705, Qt::AlignHCenter, QStringLiteral("預覽")}};
    grid_ = new PagedListGrid(this, *this, options);

    frmPrepare_ = new BusyFrame(QStringLiteral("資料準備中..."), this);
    connect(filters_, &EbookFilters::searchRequested, this, &frmPublish_Preview::search);

    if (!context_.db.openDatabase()) return;
    filters_->load(context_.db);
    loadList();
    grid_->showPage(1);
}

void frmPublish_Preview::loadList() {
    grid_->setList(readList(context_.db, sql::previewList(filters_->condition()), 6));
    grid_->setEmptyText(filters_->emptyListText(QStringLiteral(
        "沒有還未產生的電子書可以預覽。請先到「電子書清單」新增電子書並加入照片。")));
}

void frmPublish_Preview::search() {
    loadList();
    grid_->showPage(1);
}

void frmPublish_Preview::fillCell(QStandardItem& item, int gridCol, int dataRow) {
    const ResultTable& list = grid_->list();
    if (gridCol >= 1 && gridCol <= 4) item.setText(list.at(gridCol + 1, dataRow));
    if (gridCol == 5 && list.at(3, dataRow).toDouble() > 0) item.setIcon(icons::preview());
}

bool frmPublish_Preview::pressCell(int, int gridCol, int dataRow) {
    if (gridCol == 5 && grid_->list().at(3, dataRow).toDouble() > 0) preview(dataRow);
    // The press counts as handled for every column.
    return true;
}

QWidget* frmPublish_Preview::preparing() const {
    return frmPrepare_;
}

void frmPublish_Preview::setPreparing(bool show) {
    if (show) {
        frmPrepare_->bar()->setValue(0);
        // The progress bar restarts from 0 on each preview.
        frmPrepare_->start(5);
    } else {
        frmPrepare_->stop();
    }
}

void frmPublish_Preview::preview(int dataRow) {
    // Blocks a second press while a preview is being prepared or is running.
    if (busy_) return;
    busy_ = true;
    setPreparing(true);
    const ResultTable& list = grid_->list();
    const QString id = list.at(1, dataRow);
    const QString folder = pictureFolderOf(context_.settings, id);

    ResultTable pictures;
    context_.db.queryTable(sql::packagePictures(id), 2, pictures);
    PreviewInput input;
    input.ebookName = list.at(2, dataRow);
    input.pictureFolder = folder;
    for (int j = 1; j <= pictures.rowCount(); ++j) input.pictureFiles.append(pictures.at(2, j));
    // The sound folder and file name are joined with no separator, unlike the program path below.
    input.soundFile = context_.settings.soundFolder + list.at(6, dataRow);
    input.coverFile = context_.settings.templateFolder + QStringLiteral("content/blank.jpg");
    input.notice = previewNotice(context_.user.userName);
    input.installFolder = context_.settings.installFolder;
    const PreviewHandOff handOff = writePreviewHandOff(input);
    setPreparing(false);
    // On failure the form was never disabled, so only busy_ needs resetting.
    if (!handOff.status) {
        context_.dialogs.message(handOff.status.error(), MsgIcon::Critical, MsgButtons::Ok,
                                 QStringLiteral("預覽電子書"));
        busy_ = false;
        return;
    }
    // The program receives "userID,handOffName" as a single argument.
    ProgramRun* run = context_.actions.runAndWait(
        context_.settings.installFolder + u'/' + programFileName(QStringLiteral("QBT_Preview")),
        context_.user.userID + u',' + handOff.name);
    // The hand-off file has served once the previewer has ended (or could not start), whether
    // this window is still there or not.
    connect(run, &ProgramRun::finished, run, [file = handOff.file] { QFile::remove(file); });
    // The window waits for the previewer, painting but taking no input.
    setEnabled(false);
    // This connection has the form as receiver, so it is dropped if the form is destroyed first;
    // the removal above has the run as receiver and so still happens.
    connect(run, &ProgramRun::finished, this, [this] {
        setEnabled(true);
        busy_ = false;
    });
}

}  // namespace qbt
