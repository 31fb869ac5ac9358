#include "player_launch.h"
#include "qt_dialogs.h"
#include "style.h"

#include <QApplication>

// The player inside every package: the package is the folder this program lies in.
int main(int argc, char** argv) {
    QApplication app(argc, argv);
    qbt::style::applySuiteStyle(app);
    auto dialogs = qbt::makeDialogs();
    return qbt::runPackagePlayer(QCoreApplication::applicationDirPath(), *dialogs);
}
