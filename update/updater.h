#pragma once
// The update program: started by the menu program (which then ends) when the new-update folder
// holds new update lists, the files they name and the signed manifest. It waits for the menu to
// end, checks every list and file against the manifest, keeps the old versions and writes the
// install journal, has the installer DownLoad put the program files of the installation folder in
// place, installs the other files itself, records the applied lists and the manifest version,
// empties the new-update folder and starts the menu again. Any failure is told to the user and
// puts the old versions back; a run cut off by a crash is finished (or rolled back) by the next.

#include <QString>

namespace qbt {
class Dialogs;
}

namespace qbt::updater {

inline constexpr const char* kTitle = "系統更新";

// Environment variables that only tests set: the menu's lock file, and how many seconds to wait
// for the menu to end.
inline constexpr const char* kMenuLockVariable = "QBT_UPDATE_MENU_LOCK";
inline constexpr const char* kMenuWaitVariable = "QBT_UPDATE_MENU_WAIT";
// DownLoad's own test variable (an ini file instead of the user's settings); the recorded
// installation folder is read where DownLoad reads it.
inline constexpr const char* kInstallSettingsVariable = "QBT_INSTALL_SETTINGS";

struct Options {
    QString installFolder;
    QString menuLockFile;
    int menuWaitSeconds = 60;
    QString installSettingsFile;  // empty: the user's settings
};

// The menu program's single-copy lock: in the user's runtime folder (or the temporary folder).
QString defaultMenuLockFile();

// The options for an installation folder, with the test variables applied.
Options optionsFromEnvironment(const QString& installFolder);

// The whole run; the program's exit code (0 when every list was applied and the menu started).
int applyUpdates(const Options& options, Dialogs& dialogs);

}  // namespace qbt::updater
