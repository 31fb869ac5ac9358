/*
 * Starts the menu program: applies the suite style, builds the dialogs and desktop actions, and
 * runs the menu from the program's own folder, ending with code 1 when start refuses.
 */
#include "desktop_actions.h"
#include "helpers.h"
#include "menu_app.h"
#include "qt_dialogs.h"
#include "style.h"

#include <QApplication>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    qbt::style::applySuiteStyle(app);
    auto dialogs = qbt::makeDialogs();
    qbt::DesktopActions actions;
    qbt::MenuApp::Options options;
    options.installFolder = QCoreApplication::applicationDirPath();
    options.adminUser = qbt::isAdministrator();
    qbt::MenuApp menu(options, *dialogs, actions);
    if (!menu.start()) return 1;
    return app.exec();
}
