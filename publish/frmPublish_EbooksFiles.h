#pragma once

#include "page_texts.h"
#include "page_voices.h"

#include <QDialog>
#include <QPointer>
#include <QSet>
#include <QStringList>

class QCheckBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;

namespace qbt {

struct ImportSummary;
struct RecordingOutcome;
class VoiceMaking;
class VoiceRecording;

struct PublishContext;
class NavigationBar;
class PublishNavigator;
class ThumbnailGrid;

// The pages of one e-book (currentEbookID) as thumbnails: add photos, delete, open, re-order.
// Shown modally by the e-book list.
class frmPublish_EbooksFiles : public QDialog {
    Q_OBJECT
  public:
    frmPublish_EbooksFiles(PublishContext& context, PublishNavigator& navigator, QWidget* owner);

    ThumbnailGrid* grid() const { return grid_; }
    QPushButton* command(int n) const { return doFunc_[n]; }
    QCheckBox* selectAll() const { return chkSelAll_; }
    NavigationBar* navigationBar() const { return nav_; }
    QLabel* ebookName() const { return lblEbookNM_; }
    QFrame* progressFrame() const { return frmProcess_; }
    QLabel* emptyNote() const { return lblNoPictures_; }
    QLabel* progressLabel() const { return lblProgress_; }
    QProgressBar* progressBar() const { return LoadProgress_; }
    QString pictureFolder() const { return folder_; }
    bool isImporting() const { return isImporting_; }
    // The texts of the current page (below the grid).
    QPlainTextEdit* pageTextField() const { return txtPageText_; }
    QLineEdit* descriptionField() const { return txtPicDesc_; }
    QCheckBox* decorativeBox() const { return chkDecorative_; }
    QPushButton* saveTextsButton() const { return doSaveTexts_; }
    QLabel* pageTextCaption() const { return lblPageText_; }
    bool hasUnsavedTexts() const;
    // The current page's voice: a file added, listened to, deleted.
    QLabel* voiceLabel() const { return lblVoice_; }
    QPushButton* addVoiceButton() const { return doAddVoice_; }
    QPushButton* playVoiceButton() const { return doPlayVoice_; }
    QPushButton* deleteVoiceButton() const { return doDeleteVoice_; }
    QPushButton* recordVoiceButton() const { return doRecordVoice_; }
    QProgressBar* voiceLevelMeter() const { return pbVoiceLevel_; }
    bool isMakingVoice() const;
    bool isRecording() const;
    // Starts recording the current page's voice, or stops the recording under way.
    void recordVoice();
    void addVoiceFile();
    void playVoice();
    void deleteVoice();
    // Writes the edited texts; false (and the database said why) when they could not be.
    bool saveTexts();
    bool isRepairingThumbnails() const { return isRepairing_; }

    void importPictures();  // doFunc(0)
    // The chosen or dropped photos come in as a job; isImporting() until it has finished.
    void importFiles(const QStringList& files);
    void deleteSelectedPictures();  // doFunc(1)
    void openQuickSort();           // doFunc(3)
    void reloadPictures();

  protected:
    void closeEvent(QCloseEvent* event) override;
    void reject() override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

  private:
    void imported(const ImportSummary& summary);
    // The pages after repairs; returns the pages whose thumbnail is to be made again.
    QStringList loadPictureList();
    void repairThumbnails(const QStringList& files);
    void navigate(int entry);
    void showTextsOf(int cell);
    void showVoiceOf(qint64 picId);
    // A page's voice from a sound file or a recording (removed once used).
    void makeVoice(const QString& source, qint64 picId, const QString& picFile,
                   const QString& title, bool removeSource);
    void recorded(const RecordingOutcome& outcome);
    void takeEditedTexts();
    // Leaving with edited texts: true to go on (saved or given up), false to stay.
    bool settleUnsavedTexts();
    bool ensurePictureFolder();
    void setBusy(bool busy);
    // Photos coming in or thumbnails being made: the view stays as it is until done.
    bool working() const { return isImporting_ || isRepairing_ || isMakingVoice(); }

    PublishContext& context_;
    PublishNavigator& navigator_;
    QPointer<QWidget> owner_;
    QString folder_;
    QStringList picIds_;
    QStringList files_;
    bool isImporting_ = false;
    bool isRepairing_ = false;
    QSet<QString> thumbsTried_;
    PageTexts savedTexts_;    // as in the catalog, by PIC_ID
    PageTexts editedTexts_;   // changed since, not saved yet
    qint64 shownPicId_ = -1;  // the page whose texts the fields show
    PageVoices voices_;       // by PIC_ID
    VoiceMaking* voiceJob_ = nullptr;
    VoiceRecording* recording_ = nullptr;
    qint64 recordingPicId_ = -1;  // the page the recording under way is for
    QString recordingPicFile_;
    bool noMicrophone_ = false;
    bool fillingFields_ = false;  // the fields are being set, not typed into

    NavigationBar* nav_;
    QLabel* lblEbookNM_;
    QLabel* lblPhotoSize_;
    QPushButton* doFunc_[4];
    QCheckBox* chkSelAll_;
    ThumbnailGrid* grid_;
    QLabel* lblNoPictures_;
    QFrame* frmProcess_;
    QLabel* lblProgress_;
    QProgressBar* LoadProgress_;
    QLabel* lblPageText_;
    QPlainTextEdit* txtPageText_;
    QLabel* lblPicDesc_;
    QLineEdit* txtPicDesc_;
    QCheckBox* chkDecorative_;
    QPushButton* doSaveTexts_;
    QLabel* lblVoice_;
    QPushButton* doAddVoice_;
    QPushButton* doPlayVoice_;
    QPushButton* doDeleteVoice_;
    QPushButton* doRecordVoice_;
    QProgressBar* pbVoiceLevel_;
};

}  // namespace qbt
