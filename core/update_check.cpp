/*
 * Checks for updates in two steps. fetchNewLists downloads the server's list files into the
 * server-list folder and copies into the new-update folder those whose stamp is newer than the
 * installed list's, or that have no installed list. downloadListedFiles then fetches the signed
 * manifest, checks each new list against it, downloads the file the list names and checks that
 * file against its manifest entry. When the site stops answering or the client is cancelled, the
 * step ends at once; a bad list or file only marks the step Failed and the loop goes on.
 */
#include "update_check.h"

#include "helpers.h"
#include "remote.h"
#include "settings.h"
#include "update_lists.h"
#include "update_manifest.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace qbt {

namespace {
QStringList listLines(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    // Only the first 64 KiB is read; CR LF becomes LF so both line endings split the same way.
    QString text = QString::fromUtf8(f.read(64 * 1024));
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    QStringList lines = text.split(u'\n');
    while (!lines.isEmpty() && trimText(lines.back()).isEmpty()) lines.removeLast();
    return lines;
}

QStringList filesOf(const QString& folder, const QString& pattern) {
    // Sorted by name, so lists are handled, and counted in the progress text, in name order.
    return QDir(folder).entryList({pattern}, QDir::Files, QDir::Name);
}
}  // namespace

UpdateList readUpdateList(const QString& path) {
    QFile f(path);
    // Oversized files are refused before reading; reading one byte past the limit lets the parser
    // meet a file that grew.
    if (!f.open(QIODevice::ReadOnly) || f.size() > updater::kMaxListBytes) return {};
    const auto entry = updater::parseList(f.read(updater::kMaxListBytes + 1));
    // A file line that could name a path, a list or a signature makes the whole list invalid.
    if (!entry || !updater::isUpdateFileName(entry->fileName)) return {};
    return {true, entry->version, entry->target, entry->fileName};
}

QString versionStamp(const QString& path) {
    for (const QString& line : listLines(path))
        if (!trimText(line).isEmpty()) return trimText(line);
    return {};
}

bool isNewerStamp(const QString& server, const QString& installed) {
    return updates::isNewerStamp(server, installed, QDate::currentDate());
}

void clearUpdateFolders(const ProductSettings& settings) {
    // Names are appended with no separator, so both folder settings must end with one. Hidden
    // files go too; subfolders are not touched.
    for (const QString& folder : {settings.newUpdateFolder, settings.updateServerFolder})
        for (const QString& name : QDir(folder).entryList(QDir::Files | QDir::Hidden))
            QFile::remove(folder + name);
}

ListsFetched fetchNewLists(const ProductSettings& settings, const RemoteClient& client) {
    ListsFetched result;
    // Whether the failure counts as Cancelled or Unreachable depends only on the client's cancel
    // flag at that moment.
    auto gaveUp = [&](const Status& s) {
        result.step = client.isCancelled() ? UpdateStep::Cancelled : UpdateStep::Unreachable;
        result.error = s.error();
        return result;
    };
    ensureFolder(settings.updateServerFolder);
    ensureFolder(settings.newUpdateFolder);
    QStringList names;
    if (const Status s = remoteListFiles(client, QStringLiteral(".txt"), names); !s)
        return gaveUp(s);
    for (const QString& name : names) {
        // Server names that are not bare ".txt" names are skipped without a download.
        if (!updater::isListFileName(name)) continue;
        if (const Status s = remoteDownloadFile(client, name, settings.updateServerFolder + name);
            !s)
            return gaveUp(s);
    }
    // This walks the whole server-list folder, so lists left there by earlier runs are compared
    // too.
    for (const QString& name : filesOf(settings.updateServerFolder, QStringLiteral("*.txt"))) {
        const QString installed = settings.updateClientFolder + name;
        // Example: server stamp "2012/10/05" against installed "2012/09/30" is newer, so the list
        // is copied; an equal stamp skips it.
        if (QFileInfo::exists(installed) &&
            !isNewerStamp(versionStamp(settings.updateServerFolder + name),
                          versionStamp(installed)))
            continue;
        // Any earlier copy is removed first so the new-update folder holds the server's version.
        QFile::remove(settings.newUpdateFolder + name);
        if (copyFile(settings.updateServerFolder + name, settings.newUpdateFolder + name))
            ++result.count;
    }
    return result;
}

FilesDownloaded downloadListedFiles(const ProductSettings& settings, const RemoteClient& client,
                                    const std::function<void(const QString&)>& report) {
    FilesDownloaded result;
    const QStringList lists = filesOf(settings.newUpdateFolder, QStringLiteral("*.txt"));
    const int n = static_cast<int>(lists.size());
    // The signed manifest decides what may be taken; one try each, since the server did answer.
    const QString manifestFile =
        settings.newUpdateFolder + QString::fromUtf8(updates::kManifestName);
    const QString signatureFile =
        settings.newUpdateFolder + QString::fromUtf8(updates::kManifestSignatureName);
    updates::Manifest manifest;
    // The signature is downloaded only after the manifest arrives, and is capped at 4096 bytes;
    // readManifest runs only when both arrive.
    Status read =
        client.downloadToFile(client.updateSiteURL(), QString::fromUtf8(updates::kManifestName),
                              manifestFile, updates::kMaxManifestBytes) &&
                client.downloadToFile(client.updateSiteURL(),
                                      QString::fromUtf8(updates::kManifestSignatureName),
                                      signatureFile, 4096)
            ? updates::readManifest(manifestFile, signatureFile, QDateTime::currentDateTimeUtc(),
                                    manifest)
            : Status::failure(QStringLiteral("找不到更新說明檔。"));
    // A valid manifest that is not newer than the installation is turned into a failure.
    if (read && !updates::isNewerThanInstalled(manifest,
                                               QDir::fromNativeSeparators(settings.installFolder)))
        read = Status::failure(QStringLiteral("這次的更新不比已安裝的更新新：") + manifest.version);
    // Cancellation is checked before the manifest's result, so a cancelled run reports Cancelled,
    // not Failed.
    if (client.isCancelled()) {
        result.step = UpdateStep::Cancelled;
        return result;
    }
    if (!read) {
        report(read.error());
        result.step = UpdateStep::Failed;
        return result;
    }
    // Counting from 1 gives the progress text "(1/3)" for the first of three lists.
    for (int i = 1; i <= n; ++i) {
        const UpdateList list = readUpdateList(settings.newUpdateFolder + lists[i - 1]);
        if (!list.valid) {
            // Not taken as an update: it is not the three lines a list must have.
            report(QStringLiteral("更新清單格式不正確：") + lists[i - 1]);
            result.step = UpdateStep::Failed;
            continue;
        }
        const updates::ManifestEntry* entry = nullptr;
        // On success entry points into the manifest and is used after the download below.
        if (const Status s = updates::checkListAgainstManifest(
                lists[i - 1], {list.stamp, list.target, list.file}, manifest, &entry);
            !s) {
            report(s.error());
            result.step = UpdateStep::Failed;
            continue;
        }
        report(QStringLiteral("檔案下載中...") + list.file + QStringLiteral(" (") +
               QString::number(i) + u'/' + QString::number(n) + u')');
        const QString local = settings.newUpdateFolder + list.file;
        // A failed download ends the whole step, unlike a bad list, which only skips that list.
        if (const Status s = remoteDownloadFile(client, list.file, local); !s) {
            result.step = client.isCancelled() ? UpdateStep::Cancelled : UpdateStep::Unreachable;
            result.error = s.error();
            return result;
        }
        // A file that does not match its entry is deleted so it does not stay in the new-update
        // folder.
        if (const Status s = updates::checkFileAgainstEntry(local, *entry); !s) {
            report(s.error());
            QFile::remove(local);
            result.step = UpdateStep::Failed;
        }
    }
    return result;
}

}  // namespace qbt
