/*
 * Starts the publisher: reads the argument text, builds the styled application, its dialogs and
 * desktop actions, and gives the actions a callback that closes the database. A refused start
 * returns 1 before the event loop runs.
 */
#include "desktop_actions.h"
#include "publish_app.h"
#include "qt_dialogs.h"
#include "settings.h"
#include "style.h"

#include <QApplication>

int main(int argc, char** argv) {
    // Read before QApplication takes its own options out of argv.
    const QString argumentText = qbt::argumentTextOf(argc, argv);
    QApplication app(argc, argv);
    qbt::style::applySuiteStyle(app);

    auto dialogs = qbt::makeDialogs();
    qbt::DesktopActions actions;
    qbt::PublishApp publisher(QCoreApplication::applicationDirPath(), *dialogs, actions);
    actions.setBeforeExit([&publisher] { publisher.context().db.closeDatabase(); });
    if (!publisher.start(argumentText)) return 1;
    return app.exec();
}
