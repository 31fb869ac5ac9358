#pragma once

#include "share_session.h"

#include <QDialog>
#include <QStringList>
#include <vector>

class QComboBox;
class QLabel;
class QPushButton;

namespace qbt {

class Dialogs;

// Sharing books with the class's tablets and the families' phones: a large QR code and the
// address under it, served on the chosen network while this window is open, with a count of the
// devices that opened it. One book can also be saved as one file to hand over.
class frmShare : public QDialog {
    Q_OBJECT
  public:
    // packageFolders: one book, or every book of the shelf; title says which.
    frmShare(const QString& serverProgram, QStringList packageFolders, const QString& title,
             std::vector<ShareNetwork> networks, Dialogs& dialogs, QWidget* owner);
    ~frmShare() override;

    ShareSession* session() const { return session_; }
    QLabel* qrCode() const { return lblQr_; }
    QLabel* address() const { return lblAddress_; }
    QLabel* devices() const { return lblDevices_; }
    QLabel* note() const { return lblNote_; }
    QComboBox* networkChoice() const { return cboNetwork_; }
    QPushButton* saveButton() const { return doSaveFile_; }
    void saveOneFile();

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    void serveOn(int network);
    void showServing(const QString& url);

    QStringList folders_;
    std::vector<ShareNetwork> networks_;
    Dialogs& dialogs_;
    ShareSession* session_;
    QLabel* lblQr_;
    QLabel* lblAddress_;
    QLabel* lblDevices_;
    QLabel* lblNote_;
    QComboBox* cboNetwork_;
    QPushButton* doSaveFile_;
    QPushButton* doClose_;
};

}  // namespace qbt
