#pragma once

#include <QString>
#include <optional>

namespace qbt {

class Dialogs;
class SystemActions;

// Fixed values of the product, composed from the installation folder.
struct ProductSettings {
    QString installFolder;      // without trailing separator
    QString appTitle;           // "電子書系統"
    QString databaseFile;       // installFolder/Database/QBDATA.db
    QString booksFolder;        // installFolder/MyBooks/ (with trailing separator)
    QString generationRecords;  // booksFolder/.generating: the generations in progress
    QString soundFolder;        // installFolder/Sound/
    QString templateFolder;     // installFolder/ebookObj/
    QString pictureWorker;      // the program that decodes photos
    QString voiceWorker;        // the program that makes pages' voices from audio
    QString shareServer;        // the program that serves shared books to phones and tablets
    QString productWebSite;
    QString makerWebSite;
    QString updateSiteURL;       // filled by the menu program's server selection
    QString remoteServerURL;     // filled by the menu program's server selection
    QString serverUpdateFolder;  // folder on the update server machine
    QString updateServerFolder;  // installFolder/update/server/
    QString updateClientFolder;  // installFolder/update/client/
    QString newUpdateFolder;     // installFolder/update/newUpdate/
};

ProductSettings initProductSettings(const QString& installFolder);

// The folder that keeps an e-book's pages and thumbnails (without a trailing separator).
QString pictureFolderOf(const ProductSettings& settings, const QString& ebookId);

// The logged-in user: account id and display (school) name.
struct Identity {
    QString userID;
    QString userName;
};

// Caption of a window: title + " - " + design caption, plus "(使用者：name)" for a known name.
QString formCaption(const QString& appTitle, const QString& designCaption, const QString& userName);

// How the menu program starts the publisher: the program file and its one argument text.
struct LaunchCommand {
    QString program;
    QString argumentText;
};
LaunchCommand publisherLaunchCommand(const ProductSettings& settings, const Identity& user);

// The publisher's reading of its argument text; nullopt when it must refuse to run.
std::optional<Identity> parseLaunchArguments(const QString& argumentText);

// The argument text of this process: every argument after the program, joined by blanks.
QString argumentTextOf(int argc, const char* const* argv);

inline constexpr const char* kLaunchErrorText = "系統參數錯誤！請勿直接執行此程式。";
inline constexpr const char* kLaunchErrorTitle = "執行失敗";

// The three work folders of the update check.
void createUpdateFolders(const ProductSettings& settings);

// Whether the program may end: asks first when ask is true. False when the user chose to stay.
bool confirmExit(bool ask, const ProductSettings& settings, Dialogs& dialogs);

}  // namespace qbt
