#include "player_launch.h"
#include "qt_dialogs.h"
#include "settings.h"
#include "style.h"

#include <QApplication>

// The previewer of the publishing program; it lies in the installation folder.
int main(int argc, char** argv) {
    // Read before QApplication takes its own options out of argv.
    const QString argumentText = qbt::argumentTextOf(argc, argv);
    QApplication app(argc, argv);
    qbt::style::applySuiteStyle(app);
    auto dialogs = qbt::makeDialogs();
    return qbt::runPreviewPlayer(QCoreApplication::applicationDirPath(), argumentText, *dialogs);
}
