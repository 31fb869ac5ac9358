#pragma once

#include <QDialog>

class QLabel;
class QPushButton;
class QStatusBar;

namespace qbt {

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
    void runUpdate();  // lblOK

  private:
    void replaceUpdateProgram();

    MenuContext& context_;
    QLabel* lblStatus_;
    QStatusBar* stbStatus_;
    QLabel* panel_;
    QPushButton* lblOK_;
    QPushButton* lblCancel_;
    QStringList history_;
};

// The update check of the menu's load: asks when something is new and opens the update window.
void checkForUpdates(MenuContext& context, QWidget* owner);

}  // namespace qbt
