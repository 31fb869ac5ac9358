/*
 * A modal dialog for keeping the pages of one e-book (context_.currentEbookID): a thumbnail grid
 * where photos are added from a picker or by dropping, deleted when checked, opened, and
 * re-ordered, plus a strip below the grid for the shown page's text, picture description and
 * recorded or added voice. picIds_ and files_ are parallel lists filled by loadPictureList; grid
 * cells are 1-based, so cell k maps to index k - 1 in both. Every long job (import, thumbnail
 * repair, voice making or recording) makes working() true, and setBusy disables the commands until
 * it finishes. Text edits wait in editedTexts_ beside savedTexts_ until saveTexts writes them, and
 * settleUnsavedTexts asks about them before any close or navigation.
 */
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
#include "voice_making.h"
#include "voice_recording.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDir>
#include <QDragEnterEvent>
#include <QFile>
#include <QFileInfo>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace qbt {

namespace {
// recorded() deletes a recording shorter than this and reports it as too short; the test is
// strict, so 0.49 s is discarded and exactly 0.5 s is kept.
constexpr double kShortestRecording = 0.5;  // seconds: less is a press that was too quick
// Every text and voice widget below is placed at PublishForm::kHeight plus an offset; the lowest,
// lblVoice_ at +118 with height 30, ends at +148, inside this strip.
constexpr int kTextsStrip = 160;  // height of the page texts and voice below the form's own area
}  // namespace

// Builds the widgets, connects them, then loads the data; folder_ has to be set before
// reloadPictures, since every thumbnail, voice and opened file path is built from it.
frmPublish_EbooksFiles::frmPublish_EbooksFiles(PublishContext& context, PublishNavigator& navigator,
                                               QWidget* owner)
    : QDialog(owner), context_(context), navigator_(navigator), owner_(owner) {
    setObjectName(QStringLiteral("frmPublish_EbooksFiles"));
    setProperty("suiteForm", true);
    setAttribute(Qt::WA_StyledBackground);
    setModal(true);
    setAcceptDrops(true);  // photos dropped from the file manager are imported
    // The current page's texts in a strip below the form's own area.
    setFixedSize(PublishForm::kWidth, PublishForm::kHeight + kTextsStrip);

    // Entries clicked here go through navigate(), which asks about unsaved texts before this
    // dialog closes.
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
    // The four commands sit side by side from x = 412, 92 px apart, so the last one spans 688 to
    // 774; the index order matches the connections below: 0 import, 1 delete, 2 close, 3 quick
    // sort.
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
    // Widens the grid by the scroll bar's hinted width so that 748 px are left for the thumbnails
    // when the bar appears.
    grid_->setGeometry(19, 164, 748 + grid_->verticalScrollBar()->sizeHint().width(), 404);

    lblNoPictures_ = new QLabel(QStringLiteral("這本電子書還沒有照片。請按「加入照片」選取照片，"
                                               "或把照片從檔案管理員拖曳到這裡。"),
                                this);
    lblNoPictures_->setObjectName(QStringLiteral("lblNoPictures"));
    lblNoPictures_->setProperty("role", QStringLiteral("emptyNote"));
    lblNoPictures_->setWordWrap(true);
    // Inset 40 px inside the grid's rectangle; reloadPictures shows it only when files_ is empty.
    lblNoPictures_->setGeometry(grid_->x() + 40, grid_->y() + 40, grid_->width() - 80, 80);
    lblNoPictures_->hide();

    lblPageText_ = new QLabel(QStringLiteral("頁面文字："), this);
    lblPageText_->setObjectName(QStringLiteral("lblPageText"));
    lblPageText_->setGeometry(19, PublishForm::kHeight + 4, 460, 22);
    txtPageText_ = new QPlainTextEdit(this);
    txtPageText_->setObjectName(QStringLiteral("txtPageText"));
    txtPageText_->setGeometry(19, PublishForm::kHeight + 28, 460, 80);
    txtPageText_->setPlaceholderText(
        QStringLiteral("和這一頁一起出現的文字，例如要唸給小朋友聽的話"));
    txtPageText_->setAccessibleName(QStringLiteral("頁面文字"));
    lblPicDesc_ = new QLabel(QStringLiteral("圖片描述（給看不到照片的人）："), this);
    lblPicDesc_->setObjectName(QStringLiteral("lblPicDesc"));
    lblPicDesc_->setGeometry(492, PublishForm::kHeight + 4, 293, 22);
    txtPicDesc_ = new QLineEdit(this);
    txtPicDesc_->setObjectName(QStringLiteral("txtPicDesc"));
    txtPicDesc_->setGeometry(492, PublishForm::kHeight + 28, 293, 30);
    txtPicDesc_->setPlaceholderText(QStringLiteral("照片裡有什麼"));
    txtPicDesc_->setAccessibleName(QStringLiteral("圖片描述"));
    lblPicDesc_->setBuddy(txtPicDesc_);
    chkDecorative_ = new QCheckBox(QStringLiteral("裝飾用的照片，不需描述"), this);
    chkDecorative_->setObjectName(QStringLiteral("chkDecorative"));
    chkDecorative_->setGeometry(492, PublishForm::kHeight + 64, 190, 24);
    doSaveTexts_ =
        style::commandButton(this, QStringLiteral("doSaveTexts"), QStringLiteral("儲存文字"));
    doSaveTexts_->setGeometry(695, PublishForm::kHeight + 70, 90, 38);
    lblVoice_ = new QLabel(this);
    lblVoice_->setObjectName(QStringLiteral("lblVoice"));
    lblVoice_->setGeometry(19, PublishForm::kHeight + 118, 170, 30);
    doRecordVoice_ =
        style::commandButton(this, QStringLiteral("doRecordVoice"), QStringLiteral("錄音"));
    doRecordVoice_->setGeometry(195, PublishForm::kHeight + 114, 110, 38);
    pbVoiceLevel_ = new QProgressBar(this);
    pbVoiceLevel_->setObjectName(QStringLiteral("pbVoiceLevel"));
    pbVoiceLevel_->setGeometry(315, PublishForm::kHeight + 126, 160, 14);
    // The 0..100 range is the scale the level handler in recordVoice maps decibels onto; the meter
    // is shown only once recordingStarted arrives.
    pbVoiceLevel_->setRange(0, 100);
    pbVoiceLevel_->setTextVisible(false);
    pbVoiceLevel_->setAccessibleName(QStringLiteral("麥克風音量"));
    pbVoiceLevel_->hide();
    doAddVoice_ =
        style::commandButton(this, QStringLiteral("doAddVoice"), QStringLiteral("加入聲音檔"));
    doAddVoice_->setGeometry(492, PublishForm::kHeight + 114, 110, 38);
    doPlayVoice_ =
        style::commandButton(this, QStringLiteral("doPlayVoice"), QStringLiteral("試聽"));
    doPlayVoice_->setGeometry(608, PublishForm::kHeight + 114, 80, 38);
    doDeleteVoice_ =
        style::commandButton(this, QStringLiteral("doDeleteVoice"), QStringLiteral("刪除聲音"));
    doDeleteVoice_->setGeometry(695, PublishForm::kHeight + 114, 90, 38);
    // This first job is never started: makeVoice deletes it and makes a new one bound to folder_
    // before each start, and isMakingVoice queries it meanwhile.
    voiceJob_ = new VoiceMaking(context_.settings.voiceWorker, QString(), this);

    // The progress panel for imports: importFiles shows and raises it over the grid, imported
    // hides it.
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
    // The model row is 0-based while showTextsOf takes a 1-based cell, so row 0 shows the texts of
    // picIds_[0].
    connect(grid_->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex& current) { showTextsOf(current.row() + 1); });
    // Every change to a field goes through takeEditedTexts, which ignores the changes showTextsOf
    // makes itself while fillingFields_ is set.
    connect(txtPageText_, &QPlainTextEdit::textChanged, this,
            &frmPublish_EbooksFiles::takeEditedTexts);
    connect(txtPicDesc_, &QLineEdit::textChanged, this, &frmPublish_EbooksFiles::takeEditedTexts);
    // A decorative photo needs no description, so the field is disabled; it is never enabled while
    // no page is shown (shownPicId_ < 0).
    connect(chkDecorative_, &QCheckBox::toggled, this, [this](bool decorative) {
        txtPicDesc_->setEnabled(!decorative && shownPicId_ >= 0);
        takeEditedTexts();
    });
    connect(doSaveTexts_, &QPushButton::clicked, this, &frmPublish_EbooksFiles::saveTexts);
    connect(doAddVoice_, &QPushButton::clicked, this, &frmPublish_EbooksFiles::addVoiceFile);
    connect(doRecordVoice_, &QPushButton::clicked, this, &frmPublish_EbooksFiles::recordVoice);
    connect(doPlayVoice_, &QPushButton::clicked, this, &frmPublish_EbooksFiles::playVoice);
    connect(doDeleteVoice_, &QPushButton::clicked, this, &frmPublish_EbooksFiles::deleteVoice);
    // Only clicks by the user are forwarded; deleteSelectedPictures unchecks the box with
    // setChecked, which does not emit clicked, so it clears the grid's checks itself.
    connect(chkSelAll_, &QCheckBox::clicked, grid_, &ThumbnailGrid::setAllChecked);
    connect(grid_, &ThumbnailGrid::deleteRequested, this,
            &frmPublish_EbooksFiles::deleteSelectedPictures);
    // k is a 1-based cell; for a cell outside files_, value() gives an empty name and only the
    // folder path is opened.
    connect(grid_, &ThumbnailGrid::openRequested, this,
            [this](int k) { context_.actions.openDocument(folder_ + u'/' + files_.value(k - 1)); });

    setFormTitle(this, context_.settings, QStringLiteral("圖檔維護"), context_.user.userName);
    context_.db.openDatabase();
    lblEbookNM_->setText(context_.db.queryValue(sql::ebookName(context_.currentEbookID)));
    folder_ = pictureFolderOf(context_.settings, context_.currentEbookID);
    // Runs on the picture folder before any recording or voice job of this dialog can start.
    removeVoicePartials(folder_);
    // When pageTextsReady is false, savedTexts_ stays empty and showTextsOf keeps shownPicId_ at
    // -1, so the text and voice fields stay disabled.
    if (context_.pageTextsReady) readPageTexts(context_.db, context_.currentEbookID, savedTexts_);
    reloadPictures();
}

bool frmPublish_EbooksFiles::hasUnsavedTexts() const {
    return !editedTexts_.empty();
}

// Picks the texts to show for a 1-based cell: an unsaved edit wins over the saved text, and a page
// with neither shows an empty PageText. For example, cell 3 with picIds_ {"10","11","12"} shows
// page 12; cell 0, an index out of range or an id that is not a number gives -1.
void frmPublish_EbooksFiles::showTextsOf(int cell) {
    bool ok = false;
    const qint64 picId = cell >= 1 ? picIds_.value(cell - 1).toLongLong(&ok) : -1;
    shownPicId_ = ok && context_.pageTextsReady ? picId : -1;
    PageText shown;
    if (shownPicId_ >= 0) {
        const auto edited = editedTexts_.find(shownPicId_);
        const auto saved = savedTexts_.find(shownPicId_);
        if (edited != editedTexts_.end())
            shown = edited->second;
        else if (saved != savedTexts_.end())
            shown = saved->second;
    }
    // Setting the fields emits textChanged and toggled; the flag keeps takeEditedTexts from taking
    // these as edits of the new page.
    fillingFields_ = true;
    txtPageText_->setPlainText(shown.text);
    txtPicDesc_->setText(shown.description);
    chkDecorative_->setChecked(shown.decorative);
    fillingFields_ = false;
    const bool editable = shownPicId_ >= 0;
    for (QWidget* w : {static_cast<QWidget*>(txtPageText_), static_cast<QWidget*>(chkDecorative_)})
        w->setEnabled(editable);
    txtPicDesc_->setEnabled(editable && !shown.decorative);
    // Three captions: the page number when a page is shown, a request to pick a page, or a note
    // that the texts cannot be used because pageTextsReady is false.
    lblPageText_->setText(editable ? QStringLiteral("第 %1 頁的文字：").arg(cell)
                          : context_.pageTextsReady
                              ? QStringLiteral("頁面文字：請先點選一頁")
                              : QStringLiteral("頁面文字：資料庫無法升級，暫時不能使用"));
    // Reflects unsaved edits of any page, not only the shown one.
    doSaveTexts_->setEnabled(!editedTexts_.empty());
    showVoiceOf(shownPicId_);
}

bool frmPublish_EbooksFiles::isMakingVoice() const {
    return (voiceJob_ && voiceJob_->isRunning()) || isRecording();
}

bool frmPublish_EbooksFiles::isRecording() const {
    return recording_ && recording_->isRunning();
}

// While a recording runs, the label counts its seconds and the buttons stay as recordVoice set
// them, so nothing here may overwrite them.
void frmPublish_EbooksFiles::showVoiceOf(qint64 picId) {
    if (isRecording()) return;  // the label counts the seconds of the recording
    const auto found = voices_.find(picId);
    const bool has = picId >= 0 && found != voices_.end();
    lblVoice_->setText(
        picId < 0 ? QStringLiteral("朗讀聲音：")
        : has
            ? QStringLiteral("朗讀聲音：%1 秒").arg(QString::number(found->second.seconds, 'f', 1))
            : QStringLiteral("朗讀聲音：還沒有"));
    // Adding, recording and deleting wait for any running voice job; playing needs only a voice on
    // record.
    doAddVoice_->setEnabled(picId >= 0 && !isMakingVoice());
    doPlayVoice_->setEnabled(has);
    doDeleteVoice_->setEnabled(has && !isMakingVoice());
    doRecordVoice_->setEnabled(picId >= 0 && !isMakingVoice());
    // noMicrophone_ is set by recorded() from a "nomicrophone" outcome and cleared by any other
    // failed recording.
    doRecordVoice_->setText(noMicrophone_ ? QStringLiteral("沒有麥克風") : QStringLiteral("錄音"));
    doRecordVoice_->setToolTip(noMicrophone_ ? QStringLiteral("找不到麥克風，可以改為加入聲音檔")
                                             : QStringLiteral("錄下這一頁的朗讀聲音"));
}

// The same button starts and stops: a second press while recording stops it, and the outcome later
// arrives through finished at recorded().
void frmPublish_EbooksFiles::recordVoice() {
    if (isRecording()) {
        doRecordVoice_->setEnabled(false);
        lblVoice_->setText(QStringLiteral("正在結束錄音…"));
        recording_->stop();
        return;
    }
    // working() includes isMakingVoice(), so no recording starts while a voice job, import or
    // thumbnail repair runs.
    if (shownPicId_ < 0 || working()) return;
    const QString picFile = files_.value(grid_->currentCell() - 1);
    if (picFile.isEmpty()) return;
    if (noMicrophone_) {
        if (context_.dialogs.askYesNo(QStringLiteral("這台電腦找不到麥克風。要改為加入聲音檔嗎？"),
                                      QStringLiteral("錄音")))
            addVoiceFile();
        return;
    }
    // Only reached when no recording runs, so the previous object, if any, has finished.
    delete recording_;
    recording_ = new VoiceRecording(context_.settings.voiceWorker, folder_, this);
    // Re-enables the button disabled below, now as the stop command, once the microphone is open.
    connect(recording_, &VoiceRecording::recordingStarted, this, [this] {
        lblVoice_->setText(QStringLiteral("錄音中：0 秒"));
        doRecordVoice_->setEnabled(true);
        pbVoiceLevel_->show();
    });
    connect(recording_, &VoiceRecording::level, this, [this](double peak, double seconds) {
        // A meter in decibels: -50 dB at the left, full scale at the right.
        const double db = peak > 0 ? 20 * std::log10(peak) : -100;
        pbVoiceLevel_->setValue(static_cast<int>(std::clamp((db + 50) * 2, 0.0, 100.0)));
        // The label is rewritten only while recording_ reports isRecording(); otherwise the meter
        // still moves but the label keeps its text.
        if (recording_->isRecording())
            lblVoice_->setText(QStringLiteral("錄音中：%1 秒").arg(static_cast<int>(seconds)));
    });
    connect(recording_, &VoiceRecording::finished, this, &frmPublish_EbooksFiles::recorded);
    // Kept now, so the voice goes to the page that was shown when recording began, even if another
    // page is clicked meanwhile.
    recordingPicId_ = shownPicId_;
    recordingPicFile_ = picFile;
    if (!recording_->start()) return;
    setBusy(true);
    doAddVoice_->setEnabled(false);
    doPlayVoice_->setEnabled(false);
    doDeleteVoice_->setEnabled(false);
    doRecordVoice_->setEnabled(false);  // until the microphone is open
    doRecordVoice_->setText(QStringLiteral("停止錄音"));
    doRecordVoice_->setToolTip(QStringLiteral("停止錄音，把錄好的聲音放進這一頁"));
    lblVoice_->setText(QStringLiteral("準備錄音…"));
}

// Every outcome first hides and resets the meter and lifts the busy state set in recordVoice. A
// missing microphone offers a sound file instead; other failures show the message from the
// outcome.
void frmPublish_EbooksFiles::recorded(const RecordingOutcome& outcome) {
    pbVoiceLevel_->hide();
    pbVoiceLevel_->setValue(0);
    setBusy(false);
    if (!outcome.ok) {
        noMicrophone_ = outcome.code == u"nomicrophone";
        showVoiceOf(shownPicId_);
        if (noMicrophone_) {
            if (context_.dialogs.askYesNo(
                    QStringLiteral("這台電腦找不到麥克風。要改為加入聲音檔嗎？"),
                    QStringLiteral("錄音")))
                addVoiceFile();
        } else {
            context_.dialogs.message(outcome.message, MsgIcon::Critical, MsgButtons::Ok,
                                     QStringLiteral("錄音"));
        }
        return;
    }
    if (outcome.seconds < kShortestRecording) {
        QFile::remove(outcome.file);
        showVoiceOf(shownPicId_);
        context_.dialogs.message(VoiceMaking::reasonText(QStringLiteral("tooshort")),
                                 MsgIcon::Information, MsgButtons::Ok, QStringLiteral("錄音"));
        return;
    }
    // The recorded file is the source and is removed once the voice job has used it (removeSource
    // true).
    makeVoice(outcome.file, recordingPicId_, recordingPicFile_, QStringLiteral("錄音"), true);
}

// Unlike importPictures, the chosen folder is not remembered in lastPictureFolder; a cancelled
// picker or a current cell without a file does nothing.
void frmPublish_EbooksFiles::addVoiceFile() {
    if (shownPicId_ < 0 || working()) return;
    const int cell = grid_->currentCell();
    const QString picFile = files_.value(cell - 1);
    const QStringList chosen = context_.dialogs.openFiles(
        QStringLiteral("選取這一頁的朗讀聲音"), photoPickerFolder(context_.lastPictureFolder),
        QStringLiteral("聲音檔案(MP3,M4A,AAC,WAV,OGG,OPUS,FLAC) (*.mp3 *.m4a *.aac *.wav *.ogg "
                       "*.opus *.flac *.MP3 *.M4A *.AAC *.WAV *.OGG *.OPUS *.FLAC)"));
    if (chosen.isEmpty() || picFile.isEmpty()) return;
    makeVoice(chosen.first(), shownPicId_, picFile, QStringLiteral("加入聲音"), false);
}

// picId and removeSource are captured by value, so the result is saved for the page the job was
// started for, while showVoiceOf refreshes whatever page is shown when it ends. voices_ changes
// only after savePageVoice has written the voice to the database.
void frmPublish_EbooksFiles::makeVoice(const QString& source, qint64 picId, const QString& picFile,
                                       const QString& title, bool removeSource) {
    delete voiceJob_;
    voiceJob_ = new VoiceMaking(context_.settings.voiceWorker, folder_, this);
    connect(voiceJob_, &VoiceMaking::finished, this,
            [this, picId, source, title, removeSource](const VoiceOutcome& outcome) {
                // The source is removed whether the job succeeded or failed.
                if (removeSource) QFile::remove(source);
                setBusy(false);
                if (!outcome.ok) {
                    context_.dialogs.message(outcome.message, MsgIcon::Critical, MsgButtons::Ok,
                                             title);
                } else if (savePageVoice(context_.db, context_.currentEbookID, picId, outcome.voice,
                                         context_.user.userID, context_.clock)) {
                    voices_[picId] = outcome.voice;
                }
                showVoiceOf(shownPicId_);
            });
    // A job that does not start leaves the dialog idle, but a recorded source is still removed.
    if (!voiceJob_->start(source, picFile)) {
        if (removeSource) QFile::remove(source);
        showVoiceOf(shownPicId_);
        return;
    }
    // setBusy comes first; showVoiceOf then sees isMakingVoice() true and disables the add, delete
    // and record buttons.
    setBusy(true);
    showVoiceOf(shownPicId_);
}

void frmPublish_EbooksFiles::playVoice() {
    const auto found = voices_.find(shownPicId_);
    // The voice file is opened by the system through actions.openDocument.
    if (found != voices_.end()) context_.actions.openDocument(folder_ + u'/' + found->second.file);
}

void frmPublish_EbooksFiles::deleteVoice() {
    const auto found = voices_.find(shownPicId_);
    if (found == voices_.end() || working()) return;
    if (!context_.dialogs.askYesNo(
            QStringLiteral("確定要刪除第 %1 頁的朗讀聲音嗎？").arg(grid_->currentCell()),
            QStringLiteral("刪除聲音")))
        return;
    // The database row goes first; if that fails, the file and voices_ are left as they were. The
    // result of removing the file is not checked.
    if (!removePageVoice(context_.db, context_.currentEbookID, shownPicId_)) return;
    QFile::remove(folder_ + u'/' + found->second.file);
    voices_.erase(found);
    showVoiceOf(shownPicId_);
}

// Compares the fields with the saved texts (an empty PageText when none are saved): if the saved
// text is "A" and "AB" is typed, the page becomes an edit; deleting the "B" again drops the entry,
// so the page no longer counts as unsaved.
void frmPublish_EbooksFiles::takeEditedTexts() {
    if (fillingFields_ || shownPicId_ < 0) return;
    const PageText typed{txtPageText_->toPlainText(), txtPicDesc_->text(),
                         chkDecorative_->isChecked()};
    const auto saved = savedTexts_.find(shownPicId_);
    const PageText before = saved == savedTexts_.end() ? PageText() : saved->second;
    if (typed == before)
        editedTexts_.erase(shownPicId_);
    else
        editedTexts_[shownPicId_] = typed;
    doSaveTexts_->setEnabled(!editedTexts_.empty());
}

// Edits of pages no longer in picIds_ are left out of the write and dropped by the clear below.
// When the database write fails, all edits stay pending and the result is false.
bool frmPublish_EbooksFiles::saveTexts() {
    if (editedTexts_.empty()) return true;
    // Pages deleted meanwhile took their texts along: theirs are not written back.
    PageTexts toSave;
    for (const auto& [picId, text] : editedTexts_)
        if (picIds_.contains(QString::number(picId))) toSave[picId] = text;
    if (!savePageTexts(context_.db, context_.currentEbookID, toSave, context_.user.userID,
                       context_.clock))
        return false;
    // An edit that leaves a page with no text is erased from savedTexts_ rather than stored empty,
    // matching the empty PageText takeEditedTexts compares against.
    for (const auto& [picId, text] : toSave) {
        if (text.isEmpty())
            savedTexts_.erase(picId);
        else
            savedTexts_[picId] = text;
    }
    editedTexts_.clear();
    doSaveTexts_->setEnabled(false);
    return true;
}

// Yes saves and goes on only if saving worked; No discards every edit; Cancel keeps the dialog
// open.
bool frmPublish_EbooksFiles::settleUnsavedTexts() {
    if (editedTexts_.empty()) return true;
    const MsgAnswer answer = context_.dialogs.message(
        QStringLiteral("頁面文字或圖片描述還沒有儲存，要儲存嗎？"), MsgIcon::Question,
        MsgButtons::YesNoCancel, QStringLiteral("圖檔維護"));
    if (answer == MsgAnswer::Cancel) return false;
    if (answer == MsgAnswer::Yes) return saveTexts();
    editedTexts_.clear();
    return true;
}

// loadPictureList refreshes picIds_ and files_ before the grid is filled; the texts are then shown
// for the grid's current cell after setPictures, and the missing thumbnails are asked for last.
void frmPublish_EbooksFiles::reloadPictures() {
    const QStringList thumbsToMake = loadPictureList();
    std::vector<ThumbnailGrid::Picture> pictures;
    pictures.reserve(static_cast<size_t>(files_.size()));
    for (int i = 0; i < files_.size(); ++i)
        pictures.push_back({picIds_[i], files_[i], folder_ + u'/' + thumbFileName(files_[i])});
    grid_->setPictures(std::move(pictures));
    lblNoPictures_->setVisible(files_.isEmpty());
    showTextsOf(grid_->currentCell());
    repairThumbnails(thumbsToMake);
}

// thumbsTried_ keeps each file to one attempt while the dialog is open, so a page that cannot be
// read is not retried on every reload. If another job runs, nothing is marked and a later reload
// asks again.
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
        // Only the thumbnails of the asked-for files are reloaded, and only when at least one was
        // made.
        if (made > 0) grid_->pictureModel()->reloadThumbnails(toMake);
    });
    // A repair that does not start leaves its files marked as tried and the dialog idle.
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
    // Both lists come from listRepairedPages: a count of missing files whose pages are removed,
    // and the names that could not be removed.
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

// Both import paths call this before the picker or the job, so nothing starts without the folder.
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
    // The folder of the first chosen file becomes the starting folder of later pickers.
    context_.lastPictureFolder = QFileInfo(files.first()).absolutePath();
    importFiles(files);
}

// Covers only the four commands, the navigation bar and select-all; the grid and the text fields
// stay usable.
void frmPublish_EbooksFiles::setBusy(bool busy) {
    for (QPushButton* button : doFunc_) button->setEnabled(!busy);
    nav_->setEnabled(!busy);
    chkSelAll_->setEnabled(!busy);
}

// The bar counts three steps per file and progressed moves it by three per finished file: for 4
// files the range is 0..12 and 2 done shows 6. The override cursor set here is restored only in
// imported().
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
    // When the job does not start, imported() is called at once with the job's summary, so the
    // panel, busy state and cursor are undone on this path too.
    if (!import->start(files)) {
        import->deleteLater();
        imported(import->summary());
    }
}

// An error is reported instead of the skipped list; in every case the pages are reloaded so the
// grid shows what was actually added.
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

// Checked cells are 1-based and are mapped to their picIds_ and files_ entries; the grid is
// reloaded before the message listing files that deletePages kept, so it already shows what
// remains.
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
    // Select-all is unchecked after any attempt, also when nothing was checked or the question was
    // answered no.
    if (chkSelAll_->isChecked()) {
        chkSelAll_->setChecked(false);
        grid_->setAllChecked(false);
    }
}

// The sort dialog runs modally with the same context, and the grid is reloaded afterwards whatever
// happened in it.
void frmPublish_EbooksFiles::openQuickSort() {
    if (working()) return;
    frmPublish_EbooksFilesSort sort(context_, this);
    sort.exec();
    reloadPictures();
}

void frmPublish_EbooksFiles::navigate(int entry) {
    // settleUnsavedTexts has already saved or discarded the edits, so the check in closeEvent that
    // close() leads to passes at once.
    if (working() || !settleUnsavedTexts()) return;
    close();
    // owner_ is a QPointer: if the owner has been destroyed, the dialog closes without going
    // anywhere.
    if (owner_) navigator_.goToPublishFunction(owner_, entry);
}

void frmPublish_EbooksFiles::closeEvent(QCloseEvent* event) {
    // Ignoring the event keeps the dialog open while a job runs or when the user cancels the
    // unsaved-texts question.
    if (working() || !settleUnsavedTexts()) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

// Escape and other rejections go through the same checks as closing.
void frmPublish_EbooksFiles::reject() {
    if (!working() && settleUnsavedTexts()) QDialog::reject();
}

void frmPublish_EbooksFiles::dragEnterEvent(QDragEnterEvent* event) {
    // Any drag carrying URLs is accepted while idle; which entries are usable is decided only on
    // drop.
    if (!working() && event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void frmPublish_EbooksFiles::dropEvent(QDropEvent* event) {
    // Only local paths of existing files are kept; folders and remote URLs are dropped silently.
    // Unreadable or unsupported files reach the import job and come back in its skipped list.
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
