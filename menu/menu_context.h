#pragma once

#include "clock.h"
#include "remote.h"
#include "settings.h"

#include <QString>
#include <QWidget>
#include <functional>

namespace qbt {

class Dialogs;
class SystemActions;

// What the menu program's windows share.
struct MenuContext {
    ProductSettings settings;
    Identity user;
    Dialogs& dialogs;
    SystemActions& actions;
    const Clock& clock;
    RemoteClient remote;
    QString remoteServerURL;  // the server that answered at start; "" when none did
    bool adminUser = false;
    QString settingsFile;  // the per-user settings; empty: the user's own settings area
    std::function<void(QWidget* owner)> checkForUpdates;

    MenuContext(const QString& installFolder, Dialogs& d, SystemActions& a, const Clock& c,
                RemoteClient r)
        : settings(initProductSettings(installFolder)),
          dialogs(d),
          actions(a),
          clock(c),
          remote(std::move(r)) {}
};

// The account id of the last successful login ("" when never stored).
QString rememberedAccount(const MenuContext& context);
void rememberAccount(const MenuContext& context, const QString& account);
// Whether the browser of generated books last showed its shelf of covers.
bool rememberedShelf(const MenuContext& context);
void rememberShelf(const MenuContext& context, bool shelf);

}  // namespace qbt
