#pragma once

#include "file_ops.h"

#include <QString>
#include <QStringList>

namespace qbt {
class Dialogs;
}

namespace qbt::download {

// Where the installation is recorded: organisation, application and key of the user's settings.
inline constexpr const char* kSettingsOrganisation = "Orvento";
inline constexpr const char* kSettingsApplication = "QUILLBY電子書工具";
inline constexpr const char* kInstallPathKey = "InstallPath";

// Set only by tests: an ini file read (and written) instead of the user's settings.
inline constexpr const char* kSettingsFileVariable = "QBT_INSTALL_SETTINGS";

inline constexpr const char* kAdviceText =
    "如果作業系統是Windows 7，請【以系統管理員身分執行】更新程式！";
inline constexpr const char* kCheckTitle = "檢查";
inline constexpr const char* kDoneText = "更新完畢！";
inline constexpr const char* kDoneTitle = "更新程式";
inline constexpr const char* kBackupSuffix = "Bk";

// Held by a running installer in its own folder, so that no second run (or the update program)
// works on the same files at the same time.
QString runningLockFile(const QString& sourceFolder);

// The installation folder used when none is recorded.
QString defaultInstallFolder();

// The recorded installation folder, or the default one. settingsFile empty: the user's settings.
QString readInstallFolder(const QString& settingsFile);
// Records the installation folder; false when the settings could not be written.
bool writeInstallFolder(const QString& settingsFile, const QString& folder);

// The program files of the folder, sorted by name, without the installer itself: on Windows the
// "*.exe" files, elsewhere the regular files with an execute bit.
QStringList programFiles(const QString& folder, const QString& ownName = {});

struct InstallOptions {
    QString sourceFolder;  // the folder of the downloaded program files
    QString settingsFile;  // empty: the user's settings
    QString ownName;       // the file name of the running installer
};

// Copies every program file of the source folder over the installation, keeping a backup of
// the installed copy until the new one is in place. Each failure is reported and ends the run
// (true only when every file was installed and "更新完畢！" was shown).
bool installUpdate(const InstallOptions& options, FileOps& files, Dialogs& dialogs);

}  // namespace qbt::download
