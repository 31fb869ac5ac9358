#pragma once

#include "clock.h"
#include "database.h"
#include "settings.h"
#include "system_actions.h"

namespace qbt {

class Dialogs;
class SystemActions;

// What every publisher window shares: settings, the user from the command line, the one
// database connection, and the injectable dialogs, program starts and clock.
struct PublishContext {
    ProductSettings settings;
    Identity user;
    Dialogs& dialogs;
    SystemActions& actions;
    const Clock& clock;
    Database db;
    bool switchingForm = false;
    bool exitRequested = false;
    // The e-book whose pictures the picture view shows, and the list page to return to.
    QString currentEbookID;
    int returnPage = 0;
    // Where the last photos were chosen; kept for the run of the program only.
    QString lastPictureFolder;
    // The catalog has the page texts table (it could be upgraded).
    bool pageTextsReady = false;

    PublishContext(const QString& installFolder, Dialogs& d, SystemActions& a, const Clock& c)
        : settings(initProductSettings(installFolder)),
          dialogs(d),
          actions(a),
          clock(c),
          db(settings.databaseFile, QStringLiteral("QBT_Publish"), d) {
        // Without its catalog the publisher can do nothing: it ends, as the teacher was told.
        db.setOpenFailureHandler([&a] { a.endProgram(1); });
    }
};

}  // namespace qbt
