#pragma once

#include <QString>
#include <QStringList>
#include <functional>

namespace qbt {

class Dialogs;
class RemoteClient;
class SystemActions;
struct ProductSettings;

// One update list: a version stamp, the target folder inside the installation, the file.
struct UpdateList {
    bool valid = false;  // exactly three lines that are not blank, and an update file's name
    QString stamp;
    QString target;
    QString file;
};
UpdateList readUpdateList(const QString& path);

// A list's version stamp: its first line that is not blank after trimming.
QString versionStamp(const QString& path);
// Stamps are compared code unit by code unit: "2012/10/05" after "2012/09/30", "9" after "10".
bool isNewerStamp(const QString& server, const QString& installed);

// Empties the new-update folder, then the server-list folder.
void clearUpdateFolders(const ProductSettings& settings);

// Fetches the server's lists and copies the new or newer ones to the new-update folder; returns
// how many. report receives texts for the status panel.
int fetchNewLists(const ProductSettings& settings, const RemoteClient& client, Dialogs& dialogs,
                  SystemActions& actions);

// Downloads the files (and their signatures) that the new lists name; true when all arrived.
bool downloadListedFiles(const ProductSettings& settings, const RemoteClient& client,
                         Dialogs& dialogs, SystemActions& actions,
                         const std::function<void(const QString&)>& report);

}  // namespace qbt
