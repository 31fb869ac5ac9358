#pragma once

#include "dialogs.h"

#include <QPointer>
#include <QWidget>
#include <memory>

class QFileDialog;

namespace qbt {

// The dialogs of the suite as real Qt dialogs.
class QtDialogs : public Dialogs {
  public:
    explicit QtDialogs(QWidget* parent = nullptr) : parent_(parent) {}
    void setParent(QWidget* parent) { parent_ = parent; }

    MsgAnswer message(const QString& text, MsgIcon icon, MsgButtons buttons,
                      const QString& title) override;
    std::optional<QString> inputBox(const QString& prompt, const QString& title,
                                    const QString& defaultText) override;
    QStringList openFiles(const QString& title, const QString& folder,
                          const QString& filter) override;
    QString chooseFolder(const QString& title, const QString& startFolder) override;
    QString saveFile(const QString& title, const QString& suggestedPath,
                     const QString& filter) override;

  private:
    QPointer<QWidget> parent_;
};

// The size and columns the photo picker opens with where Qt draws it.
void makeRoomy(QFileDialog& dialog);

// The Qt dialogs; in a test build (QBT_TEST_HOOKS) the scripted double when its variables are set.
std::unique_ptr<Dialogs> makeDialogs(QWidget* parent = nullptr);

}  // namespace qbt
