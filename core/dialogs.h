#pragma once

#include <QString>
#include <QStringList>
#include <optional>

namespace qbt {

enum class MsgIcon { None, Information, Question, Critical };
enum class MsgButtons { Ok, YesNo, YesNoCancel };
enum class MsgAnswer { Ok, Yes, No, Cancel };

// Every modal interaction of the suite goes through this interface, so that tests can
// script the answers and read back exactly what the user would have seen.
class Dialogs {
  public:
    virtual ~Dialogs() = default;

    virtual MsgAnswer message(const QString& text, MsgIcon icon, MsgButtons buttons,
                              const QString& title) = 0;
    // nullopt when the user cancels.
    virtual std::optional<QString> inputBox(const QString& prompt, const QString& title,
                                            const QString& defaultText) = 0;
    // Empty when the user cancels. filter uses Qt's "Name (*.a *.b);;Other (*)" form.
    virtual QStringList openFiles(const QString& title, const QString& folder,
                                  const QString& filter) = 0;
    // Empty when the user cancels.
    virtual QString chooseFolder(const QString& title, const QString& startFolder) = 0;
    // The file to write, suggested as suggestedPath; empty when the user cancels.
    virtual QString saveFile(const QString& title, const QString& suggestedPath,
                             const QString& filter) = 0;

    MsgAnswer info(const QString& text, const QString& title) {
        return message(text, MsgIcon::Information, MsgButtons::Ok, title);
    }
    bool askYesNo(const QString& text, const QString& title) {
        return message(text, MsgIcon::Question, MsgButtons::YesNo, title) == MsgAnswer::Yes;
    }
};

const char* iconName(MsgIcon icon);
const char* buttonsName(MsgButtons buttons);
const char* answerName(MsgAnswer answer);

}  // namespace qbt
