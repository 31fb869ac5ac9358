/*
 * Small file-system and text helpers used across the core: space trimming and SQL quoting, date
 * and time stamps read from a Clock, folder creation, and copying, deleting and writing files.
 * copyFile stages its bytes through copyFileBytes under a hidden name made with randomCode, then
 * renames that copy over the target. copyFolderTree copies every file of a tree that way. Both
 * tree walks go through one listing that counts symbolic links as files, so a link is copied or
 * deleted as a single entry. Failures come back as Status values whose message carries the native
 * path and the system's error text.
 */
#include "helpers.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSaveFile>

#include <filesystem>
#include <system_error>

namespace qbt {

const Clock& systemClock() {
    static const SystemClock clock;
    return clock;
}

// Only U+0020 is stripped; tabs and other white space stay. "  ab " gives "ab", and an all-space
// text gives an empty string because begin meets end.
QString trimText(const QString& value) {
    qsizetype begin = 0;
    qsizetype end = value.size();
    while (begin < end && value.at(begin) == u' ') ++begin;
    while (end > begin && value.at(end - 1) == u' ') --end;
    return value.mid(begin, end - begin);
}

// Example: " O'Hara " is trimmed, its apostrophe doubled and the whole quoted, giving 'O''Hara';
// an empty or all-space value gives ''.
QString sqlValue(const QString& value) {
    QString text = trimText(value);
    text.replace(u'\'', QStringLiteral("''"));
    return u'\'' + text + u'\'';
}

QString dateStamp(const Clock& clock) {
    return clock.now().toString(QStringLiteral("yyyyMMdd"));
}

QString timeStamp(const Clock& clock) {
    return clock.now().toString(QStringLiteral("HHmmss"));
}

namespace {

QString withoutTrailingSeparator(QString path) {
    path = QDir::fromNativeSeparators(path);
    if (path.size() > 1 && path.endsWith(u'/')) path.chop(1);
    return path;
}

// Entries of a folder, hidden ones included, split into sub-folders and the rest. Symbolic
// links always count as files so that a tree walk never leaves the tree.
struct Listing {
    QFileInfoList folders;
    QFileInfoList files;
};

// Entries come sorted by name with . and .. left out; a link to a folder goes into files, so
// callers never descend through it.
Listing listFolder(const QString& path) {
    Listing listing;
    const QDir dir(path);
    const auto entries =
        dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo& entry : entries) {
        if (entry.isDir() && !entry.isSymLink())
            listing.folders.append(entry);
        else
            listing.files.append(entry);
    }
    return listing;
}

}  // namespace

// Recurses parent by parent: "/a/b" first ensures "/a", and "/a" ensures "/", which exists and
// ends the recursion. Any existing entry counts as success, even a plain file.
bool ensureFolder(const QString& path) {
    const QString p = withoutTrailingSeparator(path);
    if (p.isEmpty()) return false;
    if (QFileInfo::exists(p)) return true;
    const qsizetype cut = p.lastIndexOf(u'/');
    const QString parent = cut < 0 ? QString() : (cut == 0 ? QStringLiteral("/") : p.left(cut));
    if (!ensureFolder(parent)) return false;
    // The mkdir result is not used; success is judged by whether a folder stands at the path
    // afterwards, so one made elsewhere in the meantime counts too.
    QDir().mkdir(p);
    return QFileInfo(p).isDir();
}

Status copyFileBytes(const QString& from, const QString& to) {
    // The kernel copies the bytes (sendfile) without passing them through this process.
    std::error_code error;
    const std::filesystem::path source(QFile::encodeName(from).toStdString());
    const std::filesystem::path target(QFile::encodeName(to).toStdString());
    // copy_options::none makes copy_file fail when the target already exists.
    std::filesystem::copy_file(source, target, std::filesystem::copy_options::none, error);
    if (error) {
        std::error_code ignored;
        // On failure, whatever stands at the target is removed unless it is a symbolic link.
        if (!std::filesystem::is_symlink(target, ignored)) std::filesystem::remove(target, ignored);
        return Status::failure(QStringLiteral("無法複製檔案：") + QDir::toNativeSeparators(from) +
                               u'\n' + QString::fromLocal8Bit(error.message().c_str()));
    }
    return Status::success();
}

Status copyFile(const QString& from, const QString& to) {
    // Copied beside the target under a hidden name, then renamed over it in one step.
    const QFileInfo info(to);
    // For "/x/photo.jpg" the staged name looks like "/x/.photo.jpg.copying-A1B2C3", in the same
    // folder so the rename stays on one file system.
    const QString staged = info.absolutePath() + QStringLiteral("/.") + info.fileName() +
                           QStringLiteral(".copying-") + randomCode(6);
    if (Status s = copyFileBytes(from, staged); !s) return s;
    std::error_code error;
    std::filesystem::rename(QFile::encodeName(staged).toStdString(),
                            QFile::encodeName(to).toStdString(), error);
    if (error) {
        // The staged copy is removed so no hidden file is left beside the target.
        QFile::remove(staged);
        return Status::failure(QStringLiteral("無法複製檔案：") + QDir::toNativeSeparators(from) +
                               u'\n' + QString::fromLocal8Bit(error.message().c_str()));
    }
    return Status::success();
}

Status copyFolderTree(const QString& source, const QString& target) {
    const QString from = withoutTrailingSeparator(source);
    const QString to = withoutTrailingSeparator(target);
    if (!QFileInfo(from).isDir())
        return Status::failure(QStringLiteral("找不到資料夾：") + QDir::toNativeSeparators(from));
    const Listing listing = listFolder(from);
    // Sub-folders are copied before this level's files, each recursive call creating its own
    // target folder.
    for (const QFileInfo& folder : listing.folders) {
        Status s = copyFolderTree(folder.filePath(), to + u'/' + folder.fileName());
        if (!s) return s;
    }
    if (!ensureFolder(to))
        return Status::failure(QStringLiteral("無法建立資料夾：") + QDir::toNativeSeparators(to));
    for (const QFileInfo& file : listing.files) {
        const QString dest = to + u'/' + file.fileName();
        // An existing target file is given owner write permission before it is replaced.
        if (QFileInfo(dest).isFile())
            QFile::setPermissions(dest, QFile::permissions(dest) | QFileDevice::WriteOwner);
        if (Status s = copyFile(file.filePath(), dest); !s) return s;
    }
    return Status::success();
}

Status deleteFolderTree(const QString& path) {
    const QString p = withoutTrailingSeparator(path);
    const QFileInfo info(p);
    // The top path must be a real folder, not a link to one; below it, links are removed by
    // QFile::remove as plain entries.
    if (!info.isDir() || info.isSymLink())
        return Status::failure(QStringLiteral("找不到資料夾：") + QDir::toNativeSeparators(p));
    const Listing listing = listFolder(p);
    for (const QFileInfo& folder : listing.folders) {
        Status s = deleteFolderTree(folder.filePath());
        if (!s) return s;
    }
    for (const QFileInfo& file : listing.files) {
        QFile f(file.filePath());
        if (!f.remove())
            return Status::failure(QStringLiteral("無法刪除檔案：") +
                                   QDir::toNativeSeparators(file.filePath()) + u'\n' +
                                   f.errorString());
    }
    // rmdir succeeds only on an empty folder, which is why sub-folders and files go first.
    if (!QDir().rmdir(p))
        return Status::failure(QStringLiteral("無法刪除資料夾：") + QDir::toNativeSeparators(p));
    return Status::success();
}

Status writeUtf8File(const QString& path, const QString& text) {
    // QSaveFile writes to a temporary file and commit puts it in place, so a failed write or
    // commit leaves any previous file untouched.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return Status::failure(QStringLiteral("無法寫入檔案：") + QDir::toNativeSeparators(path) +
                               u'\n' + file.errorString());
    file.write("\xEF\xBB\xBF", 3);
    file.write(text.toUtf8());
    if (!file.commit())
        return Status::failure(QStringLiteral("無法寫入檔案：") + QDir::toNativeSeparators(path) +
                               u'\n' + file.errorString());
    return Status::success();
}

QString thumbFileName(const QString& fileName) {
    const qsizetype dot = fileName.lastIndexOf(u'.');
    if (dot < 0) return QStringLiteral("t.") + fileName;
    return fileName.left(dot) + QStringLiteral("t.") + fileName.mid(dot + 1);
}

QString randomCode(int length) {
    QString code;
    code.reserve(qMax(length, 0));
    auto* random = QRandomGenerator::global();
    for (int i = 0; i < length; ++i) {
        // bounded(1, 11) yields 1 to 10, five even and five odd, so digits and letters each come
        // about half the time; a length of zero or less gives an empty code.
        const int d = random->bounded(1, 11);
        if (d % 2 == 0)
            code.append(QChar(u'0' + random->bounded(10)));
        else
            code.append(QChar(u'A' + random->bounded(26)));
    }
    return code;
}

bool isAdministratorAccount(unsigned userId, const QStringList& groupNames) {
    // User id 0 is root; the group names are compared exactly, case included.
    if (userId == 0) return true;
    for (const QString& group : groupNames) {
        if (group == u"sudo" || group == u"wheel" || group == u"admin") return true;
    }
    return false;
}

QString programFileName(const QString& baseName) {
#ifdef Q_OS_WIN
    return baseName + QStringLiteral(".exe");
#else
    return baseName;
#endif
}

}  // namespace qbt
