/*
 * Implements a Dialogs double that takes each dialog's answer from a queue of script tokens
 * instead of asking a user, and logs every dialog it handles. Each dialog method takes one token
 * through nextAnswer, turns it into its result, and passes a DialogRecord to record. record
 * appends a JSON line to the transcript file when one is set and keeps the record in memory.
 * fromEnvironment builds the double from two environment variables, so a separately started
 * program can be driven and watched. A token is used up even when it does not fit the dialog, so
 * the script must list answers in the order the dialogs appear.
 */
#include "scripted_dialogs.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

namespace qbt {

// The return after each switch covers values outside the listed enumerators, which fall back to
// the first name.
const char* iconName(MsgIcon icon) {
    switch (icon) {
        case MsgIcon::None:
            return "none";
        case MsgIcon::Information:
            return "information";
        case MsgIcon::Question:
            return "question";
        case MsgIcon::Critical:
            return "critical";
    }
    return "none";
}

const char* buttonsName(MsgButtons buttons) {
    switch (buttons) {
        case MsgButtons::Ok:
            return "ok";
        case MsgButtons::YesNo:
            return "yesno";
        case MsgButtons::YesNoCancel:
            return "yesnocancel";
    }
    return "ok";
}

// Answers are capitalised ("OK", "Yes") while icon and button names are lower case, matching the
// tokens a script uses.
const char* answerName(MsgAnswer answer) {
    switch (answer) {
        case MsgAnswer::Ok:
            return "OK";
        case MsgAnswer::Yes:
            return "Yes";
        case MsgAnswer::No:
            return "No";
        case MsgAnswer::Cancel:
            return "Cancel";
    }
    return "OK";
}

ScriptedDialogs::ScriptedDialogs(const QStringList& answers)
    : answers_(answers.begin(), answers.end()) {}

// An empty queue gives an empty string, which no dialog method matches, so each one falls to its
// cancelling or most cautious answer.
QString ScriptedDialogs::nextAnswer() {
    if (answers_.empty()) return {};
    QString a = answers_.front();
    answers_.pop_front();
    return a;
}

// A message stores its icon and buttons, and every other kind stores extra instead. For example, a
// Critical YesNo message answered No gives kind "message", icon "critical", buttons "yesno" and
// answer "No".
QString ScriptedDialogs::recordToJson(const DialogRecord& r) {
    QJsonObject o;
    o[QStringLiteral("kind")] = r.kind;
    o[QStringLiteral("title")] = r.title;
    o[QStringLiteral("text")] = r.text;
    if (r.kind == u"message") {
        o[QStringLiteral("icon")] = QString::fromLatin1(iconName(r.icon));
        o[QStringLiteral("buttons")] = QString::fromLatin1(buttonsName(r.buttons));
    } else {
        o[QStringLiteral("extra")] = r.extra;
    }
    o[QStringLiteral("answer")] = r.answer;
    return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
}

// The transcript file is opened in append mode for each record and closed when f leaves scope, so
// each dialog's line is written at once. If opening fails, the line is dropped but the in-memory
// record is still kept.
void ScriptedDialogs::record(DialogRecord r) {
    if (!transcriptFile_.isEmpty()) {
        QFile f(transcriptFile_);
        if (f.open(QIODevice::WriteOnly | QIODevice::Append)) {
            f.write(recordToJson(r).toUtf8());
            f.write("\n");
        }
    }
    records_.push_back(std::move(r));
}

MsgAnswer ScriptedDialogs::message(const QString& text, MsgIcon icon, MsgButtons buttons,
                                   const QString& title) {
    // Only message answers are trimmed and compared case-insensitively; the other dialogs match
    // their prefixes exactly.
    const QString token = nextAnswer().trimmed();
    MsgAnswer answer = MsgAnswer::Ok;
    switch (buttons) {
        case MsgButtons::Ok:
            answer = MsgAnswer::Ok;
            break;
        // Anything but "Yes", including an empty token once the script runs out, answers No.
        case MsgButtons::YesNo:
            answer =
                token.compare(u"Yes", Qt::CaseInsensitive) == 0 ? MsgAnswer::Yes : MsgAnswer::No;
            break;
        // Both "Yes" and "No" are checked, so any other token, such as "OK" or "", answers Cancel.
        case MsgButtons::YesNoCancel:
            answer = token.compare(u"Yes", Qt::CaseInsensitive) == 0  ? MsgAnswer::Yes
                     : token.compare(u"No", Qt::CaseInsensitive) == 0 ? MsgAnswer::No
                                                                      : MsgAnswer::Cancel;
            break;
    }
    record({QStringLiteral("message"),
            title,
            text,
            icon,
            buttons,
            {},
            QString::fromLatin1(answerName(answer))});
    return answer;
}

std::optional<QString> ScriptedDialogs::inputBox(const QString& prompt, const QString& title,
                                                 const QString& defaultText) {
    const QString token = nextAnswer();
    std::optional<QString> answer;
    // "input:" is six characters, so "input:abc" yields "abc" and "input:" alone yields an empty
    // but accepted answer, unlike the choosers.
    if (token.startsWith(u"input:")) answer = token.mid(6);
    record({QStringLiteral("input"), title, prompt, MsgIcon::None, MsgButtons::Ok, defaultText,
            answer ? QStringLiteral("input:") + *answer : QStringLiteral("Cancel")});
    return answer;
}

QStringList ScriptedDialogs::openFiles(const QString& title, const QString& folder,
                                       const QString& filter) {
    const QString token = nextAnswer();
    QStringList files;
    // Empty parts are skipped, so "files:a||b" gives two files and "files:" gives none, which is
    // recorded and returned as a cancel.
    if (token.startsWith(u"files:")) files = token.mid(6).split(u'|', Qt::SkipEmptyParts);
    record(
        {QStringLiteral("openFiles"), title, folder, MsgIcon::None, MsgButtons::Ok, filter,
         files.isEmpty() ? QStringLiteral("Cancel") : QStringLiteral("files:") + files.join(u'|')});
    return files;
}

QString ScriptedDialogs::chooseFolder(const QString& title, const QString& startFolder) {
    const QString token = nextAnswer();
    // "folder:" is seven characters; an empty path after it counts as Cancel.
    const QString folder = token.startsWith(u"folder:") ? token.mid(7) : QString();
    record({QStringLiteral("chooseFolder"),
            title,
            startFolder,
            MsgIcon::None,
            MsgButtons::Ok,
            {},
            folder.isEmpty() ? QStringLiteral("Cancel") : QStringLiteral("folder:") + folder});
    return folder;
}

QString ScriptedDialogs::saveFile(const QString& title, const QString& suggestedPath,
                                  const QString& filter) {
    const QString token = nextAnswer();
    const QString file = token.startsWith(u"save:") ? token.mid(5) : QString();
    record({QStringLiteral("saveFile"), title, suggestedPath, MsgIcon::None, MsgButtons::Ok, filter,
            file.isEmpty() ? QStringLiteral("Cancel") : QStringLiteral("save:") + file});
    return file;
}

std::unique_ptr<ScriptedDialogs> ScriptedDialogs::fromEnvironment() {
    const QString script = qEnvironmentVariable(kScriptVariable);
    const QString transcript = qEnvironmentVariable(kTranscriptVariable);
    // A double is made when either variable is set, so a transcript alone records dialogs while
    // every answer takes its fallback.
    if (script.isEmpty() && transcript.isEmpty()) return nullptr;
    auto dialogs = std::make_unique<ScriptedDialogs>();
    if (!script.isEmpty()) {
        QFile f(script);
        if (f.open(QIODevice::ReadOnly)) {
            // A trailing carriage return is removed so scripts with Windows line endings work, and
            // blank lines are skipped rather than used as answers. A script file that cannot be
            // opened leaves the queue empty.
            const QStringList lines = QString::fromUtf8(f.readAll()).split(u'\n');
            for (QString line : lines) {
                if (line.endsWith(u'\r')) line.chop(1);
                if (!line.isEmpty()) dialogs->addAnswer(line);
            }
        }
    }
    dialogs->setTranscriptFile(transcript);
    return dialogs;
}

}  // namespace qbt
