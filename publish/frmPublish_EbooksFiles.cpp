#include "frmPublish_EbooksFiles.h"

#include "picture_delete.h"

#include "dialogs.h"
#include "frmPublish_EbooksFilesSort.h"
#include "helpers.h"
#include "navigation_bar.h"
#include "navigator.h"
#include "picture_import.h"
#include "pictures.h"
#include "publish_context.h"
#include "publish_form.h"
#include "style.h"
#include "system_actions.h"
#include "thumbnail_grid.h"
#include "thumbnail_model.h"
#include "thumbnail_repair.h"
#include "ui_helpers.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDir>
#include <QDragEnterEvent>
#include <QFile>
#include <QFileInfo>
#include <QFrame>
#include <QLabel>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QVBoxLayout>

namespace qbt {

frmPublish_EbooksFiles::frmPublish_EbooksFiles(PublishContext& context, PublishNavigator& navigator,
                                               QWidget* owner)
    : QDialog(owner), context_(context), navigator_(navigator), owner_(owner) {
    setObjectName(QStringLiteral("frmPublish_EbooksFiles"));
    setProperty("suiteForm", true);
    setAttribute(Qt::WA_StyledBackground);
    setModal(true);
    setAcceptDrops(true);  // photos dropped from the file manager are imported
    setFixedSize(PublishForm::kWidth, PublishForm::kHeight);

    nav_ =
        new NavigationBar(QStringLiteral("doPublishFunc"), NavigationBar::publishCaptions(), this);
    nav_->setGeometry(0, 0, PublishForm::kWidth, 52);
    nav_->markCurrentFunction(PublishNavigator::Ebooks);
    connect(nav_, &NavigationBar::entryClicked, this, &frmPublish_EbooksFiles::navigate);

    lblEbookNM_ = new QLabel(this);
    lblEbookNM_->setObjectName(QStringLiteral("lblEbookNM"));
    lblEbookNM_->setGeometry(19, 58, 380, 38);
    lblEbookNM_->setStyleSheet(QStringLiteral("background:%1; color:white; font-weight:bold; "
                                              "padding-left:10px; border-radius:%2px;")
                                   .arg(style::kNavigation.name())
                                   .arg(style::kRadius));
    const QStringList captions{QStringLiteral("加入照片"), QStringLiteral("刪除"),
                               QStringLiteral("返回"), QStringLiteral("快速排序")};
    for (int i = 0; i < 4; ++i) {
        doFunc_[i] = style::commandButton(this, QStringLiteral("doFunc_%1").arg(i), captions[i]);
        doFunc_[i]->setGeometry(412 + i * 92, 58, 86, 38);
    }
    lblPhotoSize_ = new QLabel(
        QStringLiteral("建議圖片尺寸：") + u'\n' + QStringLiteral("  2048 X 1500"), this);
    lblPhotoSize_->setObjectName(QStringLiteral("lblPhotoSize"));
    lblPhotoSize_->setGeometry(19, 102, 300, 48);
    lblPhotoSize_->setStyleSheet(QStringLiteral("color:#C62828; font-weight:bold;"));
    chkSelAll_ = new QCheckBox(QStringLiteral("選擇全部"), this);
    chkSelAll_->setObjectName(QStringLiteral("chkSelAll"));
    chkSelAll_->setGeometry(660, 136, 110, 24);

    grid_ = new ThumbnailGrid(ThumbnailGrid::Mode::Maintenance, 11220, 6060, this);
    grid_->setGeometry(19, 164, 748 + grid_->verticalScrollBar()->sizeHint().width(), 404);

    lblNoPictures_ = new QLabel(QStringLiteral("這本電子書還沒有照片。請按「加入照片」選取照片，"
                                               "或把照片從檔案管理員拖曳到這裡。"),
                                this);
    lblNoPictures_->setObjectName(QStringLiteral("lblNoPictures"));
    lblNoPictures_->setProperty("role", QStringLiteral("emptyNote"));
    lblNoPictures_->setWordWrap(true);
    lblNoPictures_->setGeometry(grid_->x() + 40, grid_->y() + 40, grid_->width() - 80, 80);
    lblNoPictures_->hide();

    frmProcess_ = new QFrame(this);
    frmProcess_->setObjectName(QStringLiteral("frmProcess"));
    frmProcess_->setGeometry(200, 250, 400, 110);
    frmProcess_->setStyleSheet(
        QStringLiteral(
            "QFrame#frmProcess { background:white; border:2px solid %1; border-radius:%2px; }")
            .arg(style::kAccent.name())
            .arg(style::kRadius));
    auto* processLayout = new QVBoxLayout(frmProcess_);
    lblProgress_ = new QLabel(frmProcess_);
    lblProgress_->setObjectName(QStringLiteral("lblProgress"));
    LoadProgress_ = new QProgressBar(frmProcess_);
    LoadProgress_->setObjectName(QStringLiteral("LoadProgress"));
    processLayout->addWidget(lblProgress_);
    processLayout->addWidget(LoadProgress_);
    frmProcess_->hide();

    connect(doFunc_[0], &QPushButton::clicked, this, &frmPublish_EbooksFiles::importPictures);
    connect(doFunc_[1], &QPushButton::clicked, this,
            &frmPublish_EbooksFiles::deleteSelectedPictures);
    connect(doFunc_[2], &QPushButton::clicked, this, &QDialog::close);
    connect(doFunc_[3], &QPushButton::clicked, this, &frmPublish_EbooksFiles::openQuickSort);
    connect(chkSelAll_, &QCheckBox::clicked, grid_, &ThumbnailGrid::setAllChecked);
    connect(grid_, &ThumbnailGrid::deleteRequested, this,
            &frmPublish_EbooksFiles::deleteSelectedPictures);
    connect(grid_, &ThumbnailGrid::openRequested, this,
            [this](int k) { context_.actions.openDocument(folder_ + u'/' + files_.value(k - 1)); });

    setFormTitle(this, context_.settings, QStringLiteral("圖檔維護"), context_.user.userName);
    context_.db.openDatabase();
    lblEbookNM_->setText(context_.db.queryValue(sql::ebookName(context_.currentEbookID)));
    folder_ = pictureFolderOf(context_.settings, context_.currentEbookID);
    reloadPictures();
}

void frmPublish_EbooksFiles::reloadPictures() {
    const QStringList thumbsToMake = loadPictureList();
    std::vector<ThumbnailGrid::Picture> pictures;
    pictures.reserve(static_cast<size_t>(files_.size()));
    for (int i = 0; i < files_.size(); ++i)
        pictures.push_back({picIds_[i], files_[i], folder_ + u'/' + thumbFileName(files_[i])});
    grid_->setPictures(std::move(pictures));
    lblNoPictures_->setVisible(files_.isEmpty());
    repairThumbnails(thumbsToMake);
}

void frmPublish_EbooksFiles::repairThumbnails(const QStringList& files) {
    QStringList toMake;
    // Once per page while the view is open: a page that cannot be read keeps an empty cell.
    for (const QString& file : files)
        if (!thumbsTried_.contains(file)) toMake.append(file);
    if (toMake.isEmpty() || working()) return;
    for (const QString& file : toMake) thumbsTried_.insert(file);
    PictureWorkerPool::Options workers;
    workers.program = context_.settings.pictureWorker;
    auto* repair = new ThumbnailRepair(folder_, workers, this);
    connect(repair, &ThumbnailRepair::finished, this, [this, repair, toMake](int made) {
        repair->deleteLater();
        isRepairing_ = false;
        setBusy(false);
        if (made > 0) grid_->pictureModel()->reloadThumbnails(toMake);
    });
    if (!repair->start(toMake)) {
        repair->deleteLater();
        return;
    }
    // Brief, but the folder is locked meanwhile: no import or re-order until it is done.
    isRepairing_ = true;
    setBusy(true);
}

QStringList frmPublish_EbooksFiles::loadPictureList() {
    const PageList list = listRepairedPages(context_.db, context_.currentEbookID, folder_);
    picIds_ = list.picIds;
    files_ = list.files;
    if (list.missing > 0)
        context_.dialogs.info(QStringLiteral("檢查到有 ") + QString::number(list.missing) +
                                  QStringLiteral(" 檔案遺失，該筆資料將從電子書中移除。"),
                              QStringLiteral("圖檔遺失"));
    if (!list.unremovable.isEmpty())
        context_.dialogs.info(QStringLiteral("下列圖檔遺失，但無法從電子書中移除：") +
                                  QStringLiteral("\r\n") +
                                  list.unremovable.join(QStringLiteral("\r\n")),
                              QStringLiteral("圖檔遺失"));
    return list.thumbsToMake;
}

bool frmPublish_EbooksFiles::ensurePictureFolder() {
    if (ensureFolder(folder_)) return true;
    context_.dialogs.message(
        QStringLiteral("暫存目錄建立失敗，請確定您的電腦使用者權限或聯絡資訊人員為您處理！") +
            QStringLiteral("\r\n"),
        MsgIcon::Critical, MsgButtons::Ok, QStringLiteral("無法新增檔案"));
    return false;
}

void frmPublish_EbooksFiles::importPictures() {
    if (working()) return;
    if (!ensurePictureFolder()) return;
    const QStringList files = context_.dialogs.openFiles(
        QStringLiteral("選取您要加入的照片"), photoPickerFolder(context_.lastPictureFolder),
        QStringLiteral(
            "相片檔案(JPG,JPEG,BMP,PNG,GIF,WEBP,TIF,TIFF,HEIC,HEIF,AVIF) (*.jpg *.jpeg *.bmp *.png "
            "*.gif *.webp *.tif *.tiff *.heic *.heif *.avif *.JPG *.JPEG *.BMP *.PNG *.GIF *.WEBP "
            "*.TIF *.TIFF *.HEIC *.HEIF *.AVIF)"));
    if (files.isEmpty()) return;
    context_.lastPictureFolder = QFileInfo(files.first()).absolutePath();
    importFiles(files);
}

void frmPublish_EbooksFiles::setBusy(bool busy) {
    for (QPushButton* button : doFunc_) button->setEnabled(!busy);
    nav_->setEnabled(!busy);
    chkSelAll_->setEnabled(!busy);
}

void frmPublish_EbooksFiles::importFiles(const QStringList& files) {
    if (working() || files.isEmpty()) return;
    if (!ensurePictureFolder()) return;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    isImporting_ = true;
    // Nothing may close the view or change its pages while photos are coming in.
    setBusy(true);
    const int n = static_cast<int>(files.size());
    LoadProgress_->setRange(0, 3 * n);
    LoadProgress_->setValue(0);
    lblProgress_->setText(QStringLiteral("讀取 0") + u'/' + QString::number(n) +
                          QStringLiteral("..."));
    frmProcess_->show();
    frmProcess_->raise();

    PictureWorkerPool::Options workers;
    workers.program = context_.settings.pictureWorker;
    auto* import = new PictureImport(context_.db, context_.currentEbookID, folder_,
                                     context_.user.userID, context_.clock, workers, this);
    connect(import, &PictureImport::reading, this, [this](int i, int total) {
        lblProgress_->setText(QStringLiteral("讀取 ") + QString::number(i) + u'/' +
                              QString::number(total) + QStringLiteral("..."));
    });
    connect(import, &PictureImport::progressed, this,
            [this](int done, int) { LoadProgress_->setValue(3 * done); });
    connect(import, &PictureImport::finished, this, [this, import](const ImportSummary& summary) {
        import->deleteLater();
        imported(summary);
    });
    if (!import->start(files)) {
        import->deleteLater();
        imported(import->summary());
    }
}

void frmPublish_EbooksFiles::imported(const ImportSummary& summary) {
    frmProcess_->hide();
    isImporting_ = false;
    setBusy(false);
    QApplication::restoreOverrideCursor();
    if (!summary.error.isEmpty()) {
        context_.dialogs.message(summary.error, MsgIcon::Critical, MsgButtons::Ok,
                                 QStringLiteral("無法新增檔案"));
    } else if (!summary.skipped.empty()) {
        QStringList lines;
        for (const ImportSkip& skip : summary.skipped)
            lines.append(QFileInfo(skip.file).fileName() + QStringLiteral("：") + skip.reason);
        context_.dialogs.info(QStringLiteral("下列 ") + QString::number(summary.skipped.size()) +
                                  QStringLiteral(" 張照片沒有加入：") + QStringLiteral("\r\n") +
                                  lines.join(QStringLiteral("\r\n")),
                              QStringLiteral("加入照片"));
    }
    reloadPictures();
}

void frmPublish_EbooksFiles::deleteSelectedPictures() {
    if (working()) return;  // the Delete key reaches here too
    const QString title = QStringLiteral("刪除圖檔");
    const std::vector<int> checked = grid_->checkedCells();
    if (checked.empty()) {
        context_.dialogs.info(QStringLiteral("請先選擇要刪除的圖檔！"), title);
    } else if (context_.dialogs.askYesNo(QStringLiteral("確定要刪除選擇的 ") +
                                             QString::number(checked.size()) +
                                             QStringLiteral(" 張圖檔?"),
                                         title)) {
        QList<PageToDelete> pages;
        for (int k : checked) pages.append({picIds_.value(k - 1), files_.value(k - 1)});
        const QStringList kept = deletePages(context_.db, context_.currentEbookID, folder_, pages);
        reloadPictures();
        if (!kept.isEmpty())
            context_.dialogs.message(
                QStringLiteral("下列圖檔無法刪除，請確認檔案沒有被其他程式使用：") +
                    QStringLiteral("\r\n") + kept.join(QStringLiteral("\r\n")),
                MsgIcon::Critical, MsgButtons::Ok, title);
    }
    if (chkSelAll_->isChecked()) {
        chkSelAll_->setChecked(false);
        grid_->setAllChecked(false);
    }
}

void frmPublish_EbooksFiles::openQuickSort() {
    if (working()) return;
    frmPublish_EbooksFilesSort sort(context_, this);
    sort.exec();
    reloadPictures();
}

void frmPublish_EbooksFiles::navigate(int entry) {
    if (working()) return;
    close();
    if (owner_) navigator_.goToPublishFunction(owner_, entry);
}

void frmPublish_EbooksFiles::closeEvent(QCloseEvent* event) {
    if (working()) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

void frmPublish_EbooksFiles::reject() {
    if (!working()) QDialog::reject();
}

void frmPublish_EbooksFiles::dragEnterEvent(QDragEnterEvent* event) {
    if (!working() && event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void frmPublish_EbooksFiles::dropEvent(QDropEvent* event) {
    QStringList files;
    for (const QUrl& url : event->mimeData()->urls())
        if (url.isLocalFile() && QFileInfo(url.toLocalFile()).isFile())
            files.append(url.toLocalFile());
    if (files.isEmpty()) return;
    event->acceptProposedAction();
    context_.lastPictureFolder = QFileInfo(files.first()).absolutePath();
    importFiles(files);
}

}  // namespace qbt
