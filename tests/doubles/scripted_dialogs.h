#pragma once

#include "dialogs.h"

#include <QString>
#include <QStringList>
#include <deque>
#include <memory>
#include <vector>

namespace qbt {

// One dialog as the user would have seen it, and the answer it got.
struct DialogRecord {
    QString kind;  // "message", "input", "openFiles", "chooseFolder", "saveFile"
    QString title;
    QString text;  // message text, prompt, or the chooser's start folder
    MsgIcon icon = MsgIcon::None;
    MsgButtons buttons = MsgButtons::Ok;
    QString extra;  // input default text or file filter
    QString answer;
};

// Answers dialogs from a script and records every one of them. Answers, one per dialog:
//   "OK", "Yes", "No", "Cancel"       for messages
//   "input:TEXT" or "Cancel"           for input boxes
//   "files:PATH|PATH…" or "Cancel"     for the open-file chooser
//   "folder:PATH" or "Cancel"          for the folder chooser
//   "save:PATH" or "Cancel"            for the save-file chooser
// When the script runs out, a message gets its safest answer (OK, No or Cancel) and every
// other dialog is cancelled.
class ScriptedDialogs : public Dialogs {
  public:
    ScriptedDialogs() = default;
    explicit ScriptedDialogs(const QStringList& answers);

    void addAnswer(const QString& answer) { answers_.push_back(answer); }
    // Appends every dialog to the file as one JSON line, as soon as it is shown.
    void setTranscriptFile(const QString& path) { transcriptFile_ = path; }
    const std::vector<DialogRecord>& records() const { return records_; }
    size_t pendingAnswers() const { return answers_.size(); }

    MsgAnswer message(const QString& text, MsgIcon icon, MsgButtons buttons,
                      const QString& title) override;
    std::optional<QString> inputBox(const QString& prompt, const QString& title,
                                    const QString& defaultText) override;
    QStringList openFiles(const QString& title, const QString& folder,
                          const QString& filter) override;
    QString chooseFolder(const QString& title, const QString& startFolder) override;
    // Answered by "save:PATH" (anything else cancels).
    QString saveFile(const QString& title, const QString& suggestedPath,
                     const QString& filter) override;

    // Environment variables that only tests set, to drive the real programs.
    static constexpr const char* kScriptVariable = "QBT_DIALOG_SCRIPT";
    static constexpr const char* kTranscriptVariable = "QBT_DIALOG_TRANSCRIPT";
    // A scripted double when either variable is set, else nullptr.
    static std::unique_ptr<ScriptedDialogs> fromEnvironment();

    static QString recordToJson(const DialogRecord& record);

  private:
    QString nextAnswer();
    void record(DialogRecord r);

    std::deque<QString> answers_;
    std::vector<DialogRecord> records_;
    QString transcriptFile_;
};

}  // namespace qbt
