#include "publish_app.h"

#include "cut_off_work.h"
#include "dialogs.h"
#include "frmPublish_Type.h"
#include "page_texts.h"
#include "system_actions.h"

#include <QFileInfo>

namespace qbt {

PublishApp::PublishApp(const QString& installFolder, Dialogs& dialogs, SystemActions& actions,
                       const Clock& clock)
    : context_(installFolder, dialogs, actions, clock), navigator_(context_) {}

frmPublish_Type* PublishApp::typeForm() const {
    return qobject_cast<frmPublish_Type*>(navigator_.form(PublishNavigator::Categories));
}

bool PublishApp::start(const QString& argumentText) {
    const auto user = parseLaunchArguments(argumentText);
    if (!user) {
        context_.dialogs.message(QString::fromUtf8(kLaunchErrorText), MsgIcon::Critical,
                                 MsgButtons::Ok, QString::fromUtf8(kLaunchErrorTitle));
        context_.actions.endProgram(1);
        return false;
    }
    context_.user = *user;
    // Our own tables beside the catalog's (page texts) are added before anything reads it; a
    // catalog that cannot be upgraded still serves everything else.
    const CatalogUpgrade upgrade = upgradeCatalog(context_.settings.databaseFile);
    context_.pageTextsReady = upgrade.error.isEmpty();
    if (!upgrade.error.isEmpty() && QFileInfo::exists(context_.settings.databaseFile))
        context_.dialogs.message(upgrade.error, MsgIcon::Information, MsgButtons::Ok,
                                 QStringLiteral("電子書製作"));
    navigator_.showForm(PublishNavigator::Categories);
    if (!context_.db.isOpen()) return false;
    // What a publisher that was cut off left behind is settled before the teacher works on.
    settleCutOffWork(context_.db, context_.settings);
    return true;
}

}  // namespace qbt
