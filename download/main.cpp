// DownLoad: installs the program files of its own folder over the installation.
//
//     DownLoad                          installs the update
//     DownLoad --set-install-path DIR   records DIR as the installation folder, installs nothing
//
// In a test build, QBT_INSTALL_SETTINGS names an ini file that replaces the user's settings.

#include "file_ops.h"
#include "installer.h"
#include "qt_dialogs.h"
#include "style.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QLockFile>
#include <cstdio>

int main(int argc, char** argv) {
    using namespace qbt::download;
#ifdef QBT_TEST_HOOKS
    const QString settingsFile = qEnvironmentVariable(kSettingsFileVariable);
#else
    const QString settingsFile;
#endif

    if (argc == 3 && qstrcmp(argv[1], "--set-install-path") == 0) {
        QCoreApplication app(argc, argv);
        const QString folder = QDir::toNativeSeparators(
            QFileInfo(QCoreApplication::arguments().at(2)).absoluteFilePath());
        return writeInstallFolder(settingsFile, folder) ? 0 : 1;
    }

    if (argc > 1) {
        // A mistyped call must not install anything.
        std::fprintf(stderr, "usage: DownLoad [--set-install-path DIR]\n");
        return 2;
    }

    QApplication app(argc, argv);
    qbt::style::applySuiteStyle(app);
    auto dialogs = qbt::makeDialogs();
    // A lock that cannot be made at all (a read-only folder) keeps nobody out: installing then
    // fails on its own with its message.
    QLockFile running(runningLockFile(QCoreApplication::applicationDirPath()));
    running.setStaleLockTime(0);
    if (!running.tryLock(120 * 1000) && running.error() == QLockFile::LockFailedError) {
        dialogs->message(QStringLiteral("另一個更新安裝程式正在執行中，請等它結束後再試。"),
                         qbt::MsgIcon::Information, qbt::MsgButtons::Ok,
                         QString::fromUtf8(kCheckTitle));
        return 1;
    }
    RealFileOps files;
    InstallOptions options;
    options.sourceFolder = QCoreApplication::applicationDirPath();
    options.settingsFile = settingsFile;
    options.ownName = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    return installUpdate(options, files, *dialogs) ? 0 : 1;
}
