#pragma once

#include "background_job.h"
#include "frmLogin.h"
#include "frmMenu.h"
#include "menu_context.h"

#include <QLockFile>
#include <QPointer>
#include <memory>

namespace qbt {

// The menu program: one copy at a time, the rights warning, the login, then the menu.
class MenuApp {
  public:
    struct Options {
        QString installFolder;
        QString lockFile;      // empty: in the user's runtime folder
        QString settingsFile;  // empty: the user's own settings area
        bool adminUser = true;
        bool checkUpdates = true;
        QStringList serverUrls = serverBaseUrls();
    };

    MenuApp(Options options, Dialogs& dialogs, SystemActions& actions,
            const Clock& clock = systemClock());
    ~MenuApp();

    // False when the program must end (a second copy, or no to the rights warning).
    bool start();

    MenuContext& context() { return context_; }
    frmLogin* login() const { return login_; }
    frmMenu* menu() const { return menu_; }

    static QString defaultLockFile();

  private:
    void showMenu();

    Options options_;
    MenuContext context_;
    std::unique_ptr<QLockFile> lock_;
    std::unique_ptr<BackgroundJob> probe_;
    QPointer<frmLogin> login_;
    QPointer<frmMenu> menu_;
};

}  // namespace qbt
