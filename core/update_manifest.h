#pragma once
// The signed description of an update. The update server's publishing step signs, with the
// update key, one manifest that binds for every published file its list, name, target folder,
// version stamp, size, SHA-256 and mode, plus the manifest's own version (the time it was signed)
// and an expiry time. A client installs nothing that a verified manifest does not name exactly
// so, and only a manifest newer than the one it last installed.

#include "result.h"
#include "update_install.h"
#include "update_lists.h"

#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QList>
#include <QString>
#include <optional>

namespace qbt::updates {

inline constexpr const char* kManifestName = "manifest.json";
inline constexpr const char* kManifestSignatureName = "manifest.json.sig";
// Signed before the manifest's bytes, so that no signature of an update file can pass for the
// signature of a manifest.
inline constexpr const char* kManifestSignatureContext = "QBT update manifest 1\n";
inline constexpr qint64 kMaxManifestBytes = 1024 * 1024;

struct ManifestEntry {
    QString list;     // "QBT_Publish.txt"
    QString name;     // "QBT_Publish"
    QString target;   // the target folder as the list writes it
    QString version;  // the list's version stamp
    qint64 size = 0;
    QByteArray sha256;  // 32 bytes
    FileMode mode = FileMode::Data;
};

struct Manifest {
    QString version;  // UTC "YYYY-MM-DDThh:mm:ssZ", the time it was signed
    QDateTime signedAt;
    QDateTime expires;
    QList<ManifestEntry> files;

    const ManifestEntry* entryForList(const QString& listName) const;
};

// Reads the manifest and its signature and checks them: the signature under the key, the format,
// not expired at now, not signed more than a day (clock drift) after now.
Status readManifest(const QString& manifestFile, const QString& signatureFile,
                    const QByteArray& publicKey, const QDateTime& now, Manifest& manifest);

// The same with the update key built into this program.
Status readManifest(const QString& manifestFile, const QString& signatureFile, const QDateTime& now,
                    Manifest& manifest);

// A list of the new-update folder as the manifest names it: the same file name, target folder
// (read as a folder inside the installation) and version stamp.
Status checkListAgainstManifest(const QString& listName, const updater::ListEntry& list,
                                const Manifest& manifest, const ManifestEntry** entry);

// The file holds exactly the bytes the entry describes (size and SHA-256).
Status checkFileAgainstEntry(const QString& file, const ManifestEntry& entry);

// The manifest version last installed, kept beside the installation; "" when none.
QString installedManifestFile(const QString& installFolder);
QString installedManifestVersion(const QString& installFolder);
Status recordInstalledManifestVersion(const QString& installFolder, const QString& version);
// True when the manifest is newer than the one last installed.
bool isNewerThanInstalled(const Manifest& manifest, const QString& installFolder);

// A version stamp read as a date: "2012/10/05", "2012-10-05", "20121005", each optionally
// followed by a sequence number ("2026121301", "2012/10/05 2"). Nothing when it is no real date.
struct VersionStamp {
    QDate date;
    qint64 sequence = 0;
    friend bool operator<(const VersionStamp& a, const VersionStamp& b) {
        return a.date != b.date ? a.date < b.date : a.sequence < b.sequence;
    }
};
std::optional<VersionStamp> parseVersionStamp(const QString& text);

// A server list's stamp is newer when it is a real date, not later than a day after today (clock
// drift), and after the installed stamp; an installed stamp that is no date counts as oldest.
bool isNewerStamp(const QString& server, const QString& installed, const QDate& today);

}  // namespace qbt::updates
