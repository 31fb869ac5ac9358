/*
 * Starts the reader's window for a packaged book or for a preview request, and in test builds
 * drives it from environment variables. Both entry points read a book configuration and hand the
 * result to showBook. showBook reports a read error in a critical message box and returns 1, or
 * shows the window and runs the event loop until it closes. The texts choice is read from the user
 * settings and written back whenever it changes.
 */
#include "player_launch.h"

#include "book_config.h"
#include "book_view.h"
#include "dialogs.h"
#include "player_window.h"

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeyEvent>
#include <QKeySequence>
#include <QSettings>
#include <QTimer>

namespace qbt {

namespace {

int showBook(const BookResult& read, const QString& title, const QString& messageTitle,
             Dialogs& dialogs) {
    // A null book means reading failed, and read.error holds the message to show.
    if (!read.book) {
        dialogs.message(read.error, MsgIcon::Critical, MsgButtons::Ok, messageTitle);
        return 1;
    }
    // The reader's choice of showing the page texts is kept for the next book.
    QSettings settings(QSettings::UserScope, QStringLiteral("QuillbyStoryloom"));
    PlayerWindow window(*read.book, title,
                        settings.value(QStringLiteral("Player/ShowTexts"), true).toBool());
    // window is declared after settings, so it is destroyed first and the captured reference is
    // valid whenever the window can emit.
    QObject::connect(&window, &PlayerWindow::textsShownChanged, &window, [&settings](bool shown) {
        settings.setValue(QStringLiteral("Player/ShowTexts"), shown);
    });
#ifdef QBT_TEST_HOOKS
    attachTestHooks(window);
#endif
    window.show();
    // The window takes the focus because it handles the page keys itself, and its children never
    // take focus.
    window.activateWindow();
    window.setFocus();
    return QApplication::exec();
}

}  // namespace

int runPackagePlayer(const QString& programFolder, Dialogs& dialogs) {
    // The program folder is both where the configuration is found and the base for its relative
    // paths.
    return showBook(readBook(packageConfigFile(programFolder), programFolder),
                    packageTitle(programFolder), QStringLiteral("電子書"), dialogs);
}

int runPreviewPlayer(const QString& installFolder, const QString& argumentText, Dialogs& dialogs) {
    const QString title = QStringLiteral("預覽電子書");
    const PreviewResult request = readPreviewRequest(installFolder, argumentText);
    if (!request.request) {
        dialogs.message(request.error, MsgIcon::Critical, MsgButtons::Ok, title);
        return 1;
    }
    // The preview configuration holds full paths; its own folder is only the fallback base.
    const QString config = request.request->configFile;
    return showBook(readBook(config, QFileInfo(config).absolutePath()), request.request->ebookName,
                    title, dialogs);
}

#ifdef QBT_TEST_HOOKS
void attachTestHooks(PlayerWindow& window) {
    const QString transcript = qEnvironmentVariable("QBT_PLAYER_TRANSCRIPT");
    if (!transcript.isEmpty()) {
        // Each call opens the file in append mode, writes one compact JSON object and a newline,
        // then closes the file. If the file cannot be opened, that view goes unrecorded.
        auto record = [&window, transcript](int index) {
            QFile file(transcript);
            if (!file.open(QIODevice::WriteOnly | QIODevice::Append)) return;
            const QJsonObject line{
                {QStringLiteral("title"), window.windowTitle()},
                {QStringLiteral("view"), index},
                {QStringLiteral("views"), window.bookView()->count()},
                {QStringLiteral("pageNumber"), window.pageNumber()},
                {QStringLiteral("label"), window.pageLabel()},
                {QStringLiteral("placeholder"), window.bookView()->showsPlaceholder(index)}};
            file.write(QJsonDocument(line).toJson(QJsonDocument::Compact) + '\n');
        };
        QObject::connect(&window, &PlayerWindow::viewShown, &window, record);
        // The window emitted viewShown for its first view in its constructor, before this
        // connection existed, so that view is recorded by hand.
        record(window.bookView()->current());
    }
    const QStringList keys =
        qEnvironmentVariable("QBT_PLAYER_KEYS").split(u',', Qt::SkipEmptyParts);
    for (int i = 0; i < keys.size(); ++i) {
        const QKeySequence sequence = QKeySequence::fromString(keys[i].trimmed());
        if (sequence.isEmpty()) continue;
        // Only the first key of each sequence is sent, with no modifiers. For "Right,End", Right
        // is pressed at 200 ms and End at 400 ms.
        const int key = sequence[0].key();
        QTimer::singleShot(200 * (i + 1), &window, [&window, key] {
            QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
            QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
            QApplication::sendEvent(&window, &press);
            QApplication::sendEvent(&window, &release);
        });
    }
}

#endif

}  // namespace qbt
