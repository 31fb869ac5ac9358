#pragma once

#include <QString>
#include <QStringList>
#include <functional>

namespace qbt {

class RemoteClient;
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

// How a step of an update that talks to the update site ended. Unreachable: the site did not
// answer ten times (error holds the site's address + "(Error)"); the program then ends.
enum class UpdateStep { Done, Failed, Unreachable, Cancelled };

struct ListsFetched {
    UpdateStep step = UpdateStep::Done;
    QString error;
    int count = 0;  // new or newer lists, copied to the new-update folder
};
// Fetches the server's lists and copies the new or newer ones to the new-update folder.
ListsFetched fetchNewLists(const ProductSettings& settings, const RemoteClient& client);

struct FilesDownloaded {
    UpdateStep step = UpdateStep::Done;  // Failed: some file did not arrive as its list says
    QString error;
};
// Downloads the files that the new lists name, checked against the signed manifest. report
// receives texts for the status panel.
FilesDownloaded downloadListedFiles(const ProductSettings& settings, const RemoteClient& client,
                                    const std::function<void(const QString&)>& report);

}  // namespace qbt
