/*
 * Plans an update without changing the installation. It checks the new-update folder and its *.txt
 * lists, obtains and verifies the signed manifest, and requires that manifest to be newer than the
 * installed one. Each list is then parsed, its target folder is confined to the installation, and
 * its file is checked against the manifest. The first failure returns at once, and planned and
 * installerFiles may by then hold the lists that passed before it.
 */
#include "update_plan.h"

#include "remote.h"
#include "update_lists.h"
#include "update_signature.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace qbt::updater {

namespace {

const QString kCrLf = QStringLiteral("\r\n");
const QString kNothingInstalled = QStringLiteral("為了安全，這次更新不會安裝任何檔案。");

QString shown(const QString& path) {
    return QDir::toNativeSeparators(path);
}

// A menu of an earlier version downloads the lists and files but not the manifest; it is
// fetched from the update site then (one try each), and checked like any other.
void fetchMissingManifest(const QString& newUpdate) {
    const QString manifest = newUpdate + QString::fromUtf8(updates::kManifestName);
    // A manifest already present is used as it is; readManifest then judges it together with its
    // signature.
    if (QFileInfo::exists(manifest)) return;
    const QString signature = newUpdate + QString::fromUtf8(updates::kManifestSignatureName);
    // Fetched under other names first, so that a failed fetch leaves the folder as it was.
    const QString fetched = newUpdate + QStringLiteral(".fetched-manifest");
    const QString fetchedSignature = newUpdate + QStringLiteral(".fetched-manifest-signature");
    const RemoteClient client;
    // Both downloads must succeed: the manifest is limited to kMaxManifestBytes and the signature
    // to 4096 bytes.
    if (client.downloadToFile(client.updateSiteURL(), QString::fromUtf8(updates::kManifestName),
                              fetched, updates::kMaxManifestBytes) &&
        client.downloadToFile(client.updateSiteURL(),
                              QString::fromUtf8(updates::kManifestSignatureName), fetchedSignature,
                              4096)) {
        // QFile::rename does not overwrite, hence the remove. The signature is moved first and the
        // manifest last, so the manifest never appears beside a stale signature from an earlier
        // fetch.
        QFile::remove(signature);
        QFile::rename(fetchedSignature, signature);
        QFile::rename(fetched, manifest);
    }
    // After a failed fetch this removes whichever temporary file is left; after success the
    // renames have already moved both.
    QFile::remove(fetched);
    QFile::remove(fetchedSignature);
}

}  // namespace

Status planUpdate(const ProductSettings& settings, const QString& newUpdate,
                  updates::Manifest& manifest, std::vector<Planned>& planned,
                  QSet<QString>& installerFiles) {
    if (!QFileInfo(newUpdate).isDir())
        return Status::failure(QStringLiteral("找不到更新資料夾：") + shown(newUpdate));
    const QFileInfoList lists =
        QDir(newUpdate).entryInfoList({QStringLiteral("*.txt")}, QDir::Files, QDir::Name);
    if (lists.isEmpty())
        return Status::failure(QStringLiteral("更新資料夾中沒有更新清單：") + shown(newUpdate));
    // Tested before fetching, so a build without a key never downloads the manifest.
    if (updatePublicKey().isEmpty())
        return Status::failure(
            QStringLiteral("這個版本沒有內建驗證更新檔案的金鑰，無法安裝任何更新。"));
    fetchMissingManifest(newUpdate);
    const Status read =
        updates::readManifest(newUpdate + QString::fromUtf8(updates::kManifestName),
                              newUpdate + QString::fromUtf8(updates::kManifestSignatureName),
                              QDateTime::currentDateTimeUtc(), manifest);
    if (!read) return Status::failure(read.error() + kCrLf + kNothingInstalled);
    if (!updates::isNewerThanInstalled(manifest, settings.installFolder))
        return Status::failure(QStringLiteral("這次的更新不比已安裝的更新新，不會安裝：") +
                               manifest.version + kCrLf + kNothingInstalled);
    for (const QFileInfo& list : lists) {
        Planned p;
        p.listName = list.fileName();
        QFile file(list.filePath());
        std::optional<ListEntry> entry;
        // A list larger than kMaxListBytes, or one that cannot be opened, leaves entry empty and
        // fails like a list that parseList rejects.
        if (list.size() <= kMaxListBytes && file.open(QIODevice::ReadOnly))
            entry = parseList(file.read(kMaxListBytes + 1));
        if (!entry) {
            return Status::failure(QStringLiteral("更新清單的格式不正確（必須是三行）：") +
                                   p.listName);
        }
        p.entry = *entry;
        const auto sub = targetSubFolder(p.entry.target);
        // A target that gives no sub-folder, or one that leads outside the installation folder,
        // stops the whole plan.
        if (!sub || !updates::staysInside(settings.installFolder, *sub)) {
            return Status::failure(QStringLiteral("更新清單的目標資料夾不在安裝資料夾內：") +
                                   p.listName + kCrLf + p.entry.target);
        }
        p.subFolder = *sub;
        const QString& name = p.entry.fileName;
        if (!isUpdateFileName(name)) {
            return Status::failure(QStringLiteral("更新清單中的檔案名稱不正確：") + p.listName +
                                   kCrLf + name);
        }
        const updates::ManifestEntry* described = nullptr;
        Status s = updates::checkListAgainstManifest(p.listName, p.entry, manifest, &described);
        // The file is checked only after the list matches the manifest, so described is
        // dereferenced only after that call succeeded.
        if (s) s = updates::checkFileAgainstEntry(newUpdate + name, *described);
        if (!s) {
            return Status::failure(s.error() + kCrLf + kNothingInstalled);
        }
        p.described = *described;
        // DownLoad copies each program file beside it into the installation folder itself;
        // the update program replaces itself, and the installer is replaced after it ran.
        p.byInstaller = p.subFolder.isEmpty() && p.described.mode == updates::FileMode::Program &&
                        !isInstallerName(name) && !isUpdateProgramName(name);
        // Bare names, matched later against the entries of the new-update folder.
        if (p.byInstaller) installerFiles.insert(name);
        planned.push_back(p);
    }
    return Status::success();
}

}  // namespace qbt::updater
