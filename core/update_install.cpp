/*
 * Carries out the crash-safe install steps. Each new file is copied to a hidden staged name beside
 * its target, given its mode, flushed, and then renamed over the target, with the folder flushed
 * after. Old versions are kept in the kept folder as hard links or copies, and a JSON journal
 * records each target, whether it had an old version and the kept name, so that rollBack can
 * rename the kept files back and closeJournal can discard them. The install lock tells a live
 * update program from a dead one.
 */
#include "update_install.h"

#include "helpers.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLockFile>
#include <QSaveFile>

#include <filesystem>

namespace qbt::updates {

namespace fs = std::filesystem;

namespace {

fs::path nativePath(const QString& path) {
    // encodeName gives the file name in the local 8-bit encoding that std::filesystem expects.
    return fs::path(QFile::encodeName(path).toStdString());
}

QString shown(const QString& path) {
    return QDir::toNativeSeparators(path);
}

QString folderOf(const QString& path) {
    return QFileInfo(path).absolutePath();
}

}  // namespace

QFileDevice::Permissions permissionsOf(FileMode mode) {
    // Data files get read and write for the owner and read for everyone else; programs add every
    // execute bit.
    constexpr auto data = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser |
                          QFileDevice::WriteUser | QFileDevice::ReadGroup | QFileDevice::ReadOther;
    constexpr auto execute = QFileDevice::ExeOwner | QFileDevice::ExeUser | QFileDevice::ExeGroup |
                             QFileDevice::ExeOther;
    return mode == FileMode::Program ? data | execute : data;
}

QString stagedPathFor(const QString& target) {
    const QFileInfo info(target);
    // Example: "/inst/bin/Update" is staged as "/inst/bin/.Update.new".
    return info.absolutePath() + QStringLiteral("/.") + info.fileName() + QStringLiteral(".new");
}

Status stageCopy(const QString& source, const QString& target,
                 QFileDevice::Permissions permissions) {
    const QString staged = stagedPathFor(target);
    QFile::remove(staged);  // what a killed run left
    auto failed = [&](const QString& what) {
        QFile::remove(staged);
        return Status::failure(what);
    };
    if (!QFileInfo(source).isFile()) return failed(QStringLiteral("無法讀取：") + shown(source));
    // Any failure after this point removes the partial staged file, so a half-written copy is
    // never left behind.
    if (!copyFileBytes(source, staged)) return failed(QStringLiteral("無法寫入：") + shown(staged));
    // The mode is set before the file takes its name, so a program is never there without it.
    if (!QFile::setPermissions(staged, permissions) || !syncToDisk(staged))
        return failed(QStringLiteral("無法寫入：") + shown(staged));
    return Status::success();
}

Status replaceWithStaged(const QString& target) {
    std::error_code ec;
    // rename replaces an existing target in one step; on failure the staged file stays and
    // installWhole removes it.
    fs::rename(nativePath(stagedPathFor(target)), nativePath(target), ec);
    if (ec)
        return Status::failure(QStringLiteral("無法取代：") + shown(target) + u'\n' +
                               QString::fromLocal8Bit(ec.message().c_str()));
    // Flushing the folder makes the rename itself durable; its result is not checked.
    syncToDisk(folderOf(target));
    return Status::success();
}

Status installWhole(const QString& source, const QString& target,
                    QFileDevice::Permissions permissions) {
    if (Status s = stageCopy(source, target, permissions); !s) return s;
    Status s = replaceWithStaged(target);
    if (!s) QFile::remove(stagedPathFor(target));
    return s;
}

Status keepCopy(const QString& file, const QString& copy) {
    std::error_code ec;
    // create_hard_link fails if the name exists, so an old copy is removed first; that error is
    // ignored.
    fs::remove(nativePath(copy), ec);
    ec.clear();
    // Where a hard link cannot be made, such as across file systems, a whole copy with the file's
    // permissions is made instead.
    fs::create_hard_link(nativePath(file), nativePath(copy), ec);
    if (!ec) {
        syncToDisk(folderOf(copy));
        return Status::success();
    }
    return installWhole(file, copy, QFile::permissions(file));
}

bool staysInside(const QString& installFolder, const QString& subFolder) {
    const QString root = QFileInfo(installFolder).canonicalFilePath();
    // An installation folder that does not exist has no canonical path, so nothing lies inside it.
    if (root.isEmpty()) return false;
    if (subFolder.isEmpty()) return true;
    QString path = installFolder;
    // Each component is checked in turn. Example: "bin/tools", where bin is a link to a folder
    // outside root, fails at "bin".
    for (const QString& part : subFolder.split(u'/')) {
        if (part.isEmpty() || part == u"." || part == u"..") return false;
        path += u'/' + part;
        const QFileInfo info(path);
        // The first missing component ends the walk with true, unless it is a dangling symbolic
        // link.
        if (!info.exists()) return !info.isSymLink();  // created later, as a real folder
        const QString real = info.canonicalFilePath();
        if (!info.isDir() || !real.startsWith(root + u'/')) return false;
    }
    return true;
}

QByteArray sha256OfFile(const QString& path, qint64 maxBytes) {
    QFile file(path);
    // Files that are too large are refused before hashing; the size is checked again after, in
    // case the file grew.
    if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly) || file.size() > maxBytes)
        return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!hash.addData(&file) || file.size() > maxBytes) return {};
    return hash.result();
}

QString journalFile(const QString& installFolder) {
    return installFolder + QStringLiteral("/update/install-journal.json");
}

QString keptFolder(const QString& installFolder) {
    return installFolder + QStringLiteral("/update/kept");
}

QString installLockFile(const QString& installFolder) {
    return installFolder + QStringLiteral("/update/install.lock");
}

bool updateProgramRunning(const QString& installFolder) {
    QLockFile lock(installLockFile(installFolder));
    lock.setStaleLockTime(0);  // only a dead process's lock is stale
    // A lock that can be taken has no live holder; it is released when lock goes out of scope.
    if (lock.tryLock(0)) return false;
    // Only a lock held by a live process counts; other lock errors report no update running.
    return lock.error() == QLockFile::LockFailedError;
}

bool journalExists(const QString& installFolder) {
    return QFileInfo::exists(journalFile(installFolder));
}

Status writeJournal(const QString& installFolder, const Journal& journal) {
    QJsonArray entries;
    for (const JournalEntry& e : journal.entries)
        entries.append(QJsonObject{{QStringLiteral("target"), e.target},
                                   {QStringLiteral("hadOld"), e.hadOld},
                                   {QStringLiteral("kept"), e.keptCopy}});
    const QByteArray bytes = QJsonDocument(QJsonObject{{QStringLiteral("version"), journal.version},
                                                       {QStringLiteral("state"), journal.state},
                                                       {QStringLiteral("entries"), entries}})
                                 .toJson();
    const QString path = journalFile(installFolder);
    ensureFolder(folderOf(path));
    QSaveFile file(path);
    // QSaveFile writes to a temporary file and commits by rename, so the journal on disk is always
    // whole, either old or new.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit() ||
        !syncToDisk(path))
        return Status::failure(QStringLiteral("無法寫入更新記錄：") + shown(path));
    syncToDisk(folderOf(path));
    return Status::success();
}

Status readJournal(const QString& installFolder, Journal& journal) {
    const QString path = journalFile(installFolder);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > 1024 * 1024)
        return Status::failure(QStringLiteral("無法讀取更新記錄：") + shown(path));
    // Unparsable JSON gives an empty object, which leaves version empty and fails below.
    const QJsonObject root = QJsonDocument::fromJson(file.readAll()).object();
    journal = Journal{};
    journal.version = root.value(QStringLiteral("version")).toString();
    journal.state = root.value(QStringLiteral("state")).toString();
    for (const QJsonValue v : root.value(QStringLiteral("entries")).toArray()) {
        const QJsonObject o = v.toObject();
        JournalEntry e;
        e.target = o.value(QStringLiteral("target")).toString();
        e.hadOld = o.value(QStringLiteral("hadOld")).toBool();
        e.keptCopy = o.value(QStringLiteral("kept")).toString();
        // A journal names only places inside the installation.
        const bool keptInside =
            !e.hadOld || (!e.keptCopy.isEmpty() && !e.keptCopy.contains(u'/') &&
                          !e.keptCopy.contains(u'\\') && !e.keptCopy.startsWith(u'.'));
        // Targets must be relative, '/'-joined and free of ".." components.
        if (e.target.isEmpty() || e.target.startsWith(u'/') || e.target.contains(u'\\') ||
            e.target.split(u'/').contains(QStringLiteral("..")) || !keptInside)
            return Status::failure(QStringLiteral("更新記錄的內容不正確：") + shown(path));
        journal.entries.append(e);
    }
    if (journal.version.isEmpty())
        return Status::failure(QStringLiteral("更新記錄的內容不正確：") + shown(path));
    return Status::success();
}

Status closeJournal(const QString& installFolder) {
    // New versions written by a cut-off run and never put in place.
    Journal journal;
    // When the journal cannot be read, staged files are not cleaned, but the journal itself is
    // still removed.
    if (readJournal(installFolder, journal))
        for (const JournalEntry& e : std::as_const(journal.entries))
            QFile::remove(stagedPathFor(installFolder + u'/' + e.target));
    // The journal goes first: kept copies without a journal are only left-overs.
    const QString path = journalFile(installFolder);
    if (QFileInfo::exists(path) && !QFile::remove(path))
        return Status::failure(QStringLiteral("無法移除更新記錄：") + shown(path));
    syncToDisk(folderOf(path));
    if (QFileInfo(keptFolder(installFolder)).isDir()) deleteFolderTree(keptFolder(installFolder));
    return Status::success();
}

Status rollBack(const QString& installFolder, const Journal& journal) {
    for (const JournalEntry& e : journal.entries) {
        const QString target = installFolder + u'/' + e.target;
        // A file with no old version was added by the update, so putting things back means
        // deleting it.
        if (!e.hadOld) {
            QFile::remove(target);
            continue;
        }
        const QString kept = keptFolder(installFolder) + u'/' + e.keptCopy;
        // A missing kept copy means an earlier, cut-off rollback already renamed it back, so
        // rollBack can be rerun.
        if (!QFileInfo(kept).isFile()) continue;  // already put back
        std::error_code ec;
        fs::rename(nativePath(kept), nativePath(target), ec);
        if (ec)
            return Status::failure(QStringLiteral("無法還原檔案：") + shown(target) + u'\n' +
                                   QString::fromLocal8Bit(ec.message().c_str()));
        syncToDisk(folderOf(target));
    }
    // Closing removes the journal and the kept folder only after every file is back.
    return closeJournal(installFolder);
}

}  // namespace qbt::updates
