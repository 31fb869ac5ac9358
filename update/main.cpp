// Update: applies the updates that the menu program downloaded, then starts the menu again.
// Started by the menu with no arguments, from the installation folder.
#include "qt_dialogs.h"
#include "style.h"
#include "updater.h"

#include <QApplication>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    qbt::style::applySuiteStyle(app);
    auto dialogs = qbt::makeDialogs();
    return qbt::updater::applyUpdates(
        qbt::updater::optionsFromEnvironment(QCoreApplication::applicationDirPath()), *dialogs);
}
