#pragma once

#include <QString>

namespace qbt {

class Dialogs;
class PlayerWindow;

// The player of a package, started from inside the package folder. Returns the exit code.
int runPackagePlayer(const QString& programFolder, Dialogs& dialogs);

// The previewer: argumentText is "userID,NAME" with NAME a hand-off file in installFolder.
int runPreviewPlayer(const QString& installFolder, const QString& argumentText, Dialogs& dialogs);

// For tests of the programs: with QBT_PLAYER_TRANSCRIPT set, every shown view is appended to
// that file as a JSON line; QBT_PLAYER_KEYS (comma-separated key names) are pressed in turn
// once the window shows.
#ifdef QBT_TEST_HOOKS
void attachTestHooks(PlayerWindow& window);
#endif

}  // namespace qbt
