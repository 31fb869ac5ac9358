/*
 * Derives the product's fixed paths from the install folder and keeps the small rules shared by
 * the menu and publisher programs: window captions, the one-argument launch handshake between
 * them, the update work folders and the exit question.
 */
#include "settings.h"

#include "dialogs.h"
#include "helpers.h"
#include "system_actions.h"

#include <QDir>

namespace qbt {

ProductSettings initProductSettings(const QString& installFolder) {
    ProductSettings s;
    QString root = QDir::fromNativeSeparators(installFolder);
    // The trailing slash goes unless the root is just "/", so "/opt/qbt/" gives installFolder
    // "/opt/qbt" and databaseFile "/opt/qbt/Database/QBDATA.db". updateSiteURL and remoteServerURL
    // stay empty here.
    if (root.size() > 1 && root.endsWith(u'/')) root.chop(1);
    s.installFolder = root;
    s.appTitle = QStringLiteral("電子書系統");
    s.databaseFile = root + QStringLiteral("/Database/QBDATA.db");
    s.booksFolder = root + QStringLiteral("/MyBooks/");
    s.generationRecords = s.booksFolder + QStringLiteral(".generating");
    s.soundFolder = root + QStringLiteral("/Sound/");
    s.templateFolder = root + QStringLiteral("/ebookObj/");
    s.pictureWorker = root + u'/' + programFileName(QStringLiteral("QBT_PictureWorker"));
    s.voiceWorker = root + u'/' + programFileName(QStringLiteral("QBT_VoiceWorker"));
    s.shareServer = root + u'/' + programFileName(QStringLiteral("QBT_Share"));
    s.productWebSite = QStringLiteral("https://www.quillby.example/");
    s.makerWebSite = QStringLiteral("https://www.orvento.example/");
    s.serverUpdateFolder = QStringLiteral("D:\\Storyloom\\Update\\");
    s.updateServerFolder = root + QStringLiteral("/update/server/");
    s.updateClientFolder = root + QStringLiteral("/update/client/");
    s.newUpdateFolder = root + QStringLiteral("/update/newUpdate/");
    return s;
}

QString pictureFolderOf(const ProductSettings& settings, const QString& ebookId) {
    return settings.booksFolder + ebookId;
}

QString formCaption(const QString& appTitle, const QString& designCaption,
                    const QString& userName) {
    QString caption = appTitle + QStringLiteral(" - ") + designCaption;
    if (!userName.isEmpty()) caption += QStringLiteral("(使用者：") + userName + u')';
    return caption;
}

LaunchCommand publisherLaunchCommand(const ProductSettings& settings, const Identity& user) {
    return {settings.installFolder + u'/' + programFileName(QStringLiteral("QBT_Publish")),
            user.userID + u',' + user.userName};
}

std::optional<Identity> parseLaunchArguments(const QString& argumentText) {
    const QString text = trimText(argumentText);
    if (text.isEmpty()) return std::nullopt;
    // The menu joins id and name with a single comma, and exactly two parts are accepted, so a
    // user name containing a comma makes the publisher refuse to run. Only the count of parts is
    // checked, so empty parts pass.
    const QStringList parts = text.split(u',');
    if (parts.size() != 2) return std::nullopt;
    return Identity{parts.at(0), parts.at(1)};
}

QString argumentTextOf(int argc, const char* const* argv) {
    QStringList args;
    // The loop starts at 1 to skip the program path. Arguments are decoded with the local 8-bit
    // encoding and rejoined with single blanks, so a launch text the system split at its spaces
    // comes back joined.
    for (int i = 1; i < argc; ++i) args.append(QString::fromLocal8Bit(argv[i]));
    return args.join(u' ');
}

void createUpdateFolders(const ProductSettings& settings) {
    ensureFolder(settings.updateServerFolder);
    ensureFolder(settings.updateClientFolder);
    ensureFolder(settings.newUpdateFolder);
}

// With ask false the program may end without a question; with ask true, any answer but Yes keeps
// it running.
bool confirmExit(bool ask, const ProductSettings& settings, Dialogs& dialogs) {
    if (ask) {
        const auto answer =
            dialogs.message(QStringLiteral("確定要離開 ") + settings.appTitle + u'?', MsgIcon::None,
                            MsgButtons::YesNo, QStringLiteral("離開"));
        if (answer != MsgAnswer::Yes) return false;
    }
    return true;
}

}  // namespace qbt
