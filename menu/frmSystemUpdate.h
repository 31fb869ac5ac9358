#pragma once

#include <QDialog>

class QLabel;
class QPushButton;
class QStatusBar;

namespace qbt {

class BackgroundJob;
struct MenuContext;

// Downloads the new update files, puts the new update program in place and hands over to it.
class frmSystemUpdate : public QDialog {
    Q_OBJECT
  public:
    frmSystemUpdate(MenuContext& context, QWidget* owner);

    QPushButton* okButton() const { return lblOK_; }
    QPushButton* cancelButton() const { return lblCancel_; }
    QString statusText() const;
    const QStringList& statusHistory() const { return history_; }

    void ReportStatus(const QString& text);
    // lblOK: the lists and files are fetched in the background; the window stays live and its
    // cancel button ends the download at once.
    void runUpdate();
    bool isUpdating() const;

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    struct Outcome;
    void downloaded(const Outcome& outcome);
    void replaceUpdateProgram();
    void handOver();

    MenuContext& context_;
    BackgroundJob* job_;
    bool closeWhenDone_ = false;
    QLabel* lblStatus_;
    QStatusBar* stbStatus_;
    QLabel* panel_;
    QPushButton* lblOK_;
    QPushButton* lblCancel_;
    QStringList history_;
};

// The update check of the menu's load, in the background: asks when something is new and opens
// the update window. Returns the check's job (it deletes itself when done), or nullptr when
// nothing had to be fetched.
BackgroundJob* checkForUpdates(MenuContext& context, QWidget* owner);

}  // namespace qbt
