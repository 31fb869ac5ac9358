/*
 * Saves an exported book package as a single file. If an EPUB sits next to the package folder,
 * that EPUB is copied as it is. Otherwise every regular file under the folder is packed into a zip
 * by zipPackage. saveBookAsOneFile first requires the package's index.html, writes into outFile
 * plus ".part", flushes that file to disk, renames it over outFile in one step and then syncs the
 * target folder. epubBesidePackage and bookFileName use the same sibling lookup, so the suggested
 * extension matches what saveBookAsOneFile writes.
 */
#include "book_file.h"

#include "helpers.h"
#include "update_install.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <zip.h>

#include <filesystem>
#include <memory>

namespace qbt {

namespace {

// Normalises the folder so that adding ".epub" or "/index.html" gives a sibling or a child path;
// "a/b/" becomes "a/b", and the size check keeps a lone "/" as it is.
QString withoutSlash(const QString& folder) {
    QString f = QDir::cleanPath(folder);
    while (f.size() > 1 && f.endsWith(u'/')) f.chop(1);
    return f;
}

// Deleter that drops an unfinished archive without writing it, so an early return from zipPackage
// writes no zip.
struct Discard {
    void operator()(zip_t* z) const { zip_discard(z); }
};

// Every regular file of the package under its path in the package; links are left out, so that
// nothing from outside the package goes in.
Status zipPackage(const QString& folder, const QString& outFile) {
    int error = 0;
    // ZIP_EXCL makes the open fail when the target already exists, which is why saveBookAsOneFile
    // removes any old ".part" file first.
    std::unique_ptr<zip_t, Discard> zip(
        zip_open(QFile::encodeName(outFile).constData(), ZIP_CREATE | ZIP_EXCL, &error));
    if (!zip) return Status::failure(QStringLiteral("無法建立檔案。"));
    const QDir root(folder);
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::NoSymLinks,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // Checks again beside QDir::NoSymLinks, so a linked file is never read.
        if (QFileInfo(path).isSymLink()) continue;
        // The entry name is relative to the package root, e.g. folder "/x/book" and file
        // "/x/book/images/a.jpg" give "images/a.jpg".
        const QString name = root.relativeFilePath(path);
        zip_source_t* source =
            zip_source_file(zip.get(), QFile::encodeName(path).constData(), 0, -1);
        const zip_int64_t index =
            source ? zip_file_add(zip.get(), name.toUtf8().constData(), source, ZIP_FL_ENC_UTF_8)
                   : -1;
        // A source that the archive did not take is still owned here and must be freed before
        // returning.
        if (index < 0) {
            if (source) zip_source_free(source);
            return Status::failure(QStringLiteral("無法讀取：") + QDir::toNativeSeparators(path));
        }
        // Pictures and sounds do not shrink any further.
        const QString suffix = QFileInfo(name).suffix().toLower();
        const bool store = suffix == u"jpg" || suffix == u"jpeg" || suffix == u"mp3";
        zip_set_file_compression(zip.get(), static_cast<zip_uint64_t>(index),
                                 store ? ZIP_CM_STORE : ZIP_CM_DEFLATE, 0);
    }
    // zip_close frees the archive on success, so the unique_ptr gives it up first; on failure the
    // archive is still open and is discarded here by hand.
    zip_t* closing = zip.release();
    if (zip_close(closing) != 0) {
        zip_discard(closing);
        return Status::failure(QStringLiteral("無法寫入檔案。"));
    }
    return Status::success();
}

}  // namespace

QString epubBesidePackage(const QString& packageFolder) {
    const QString epub = withoutSlash(packageFolder) + QStringLiteral(".epub");
    return QFileInfo(epub).isFile() ? epub : QString();
}

QString bookFileName(const QString& packageFolder) {
    const QString name = QFileInfo(withoutSlash(packageFolder)).fileName();
    return name + (epubBesidePackage(packageFolder).isEmpty() ? QStringLiteral(".zip")
                                                              : QStringLiteral(".epub"));
}

Status saveBookAsOneFile(const QString& packageFolder, const QString& outFile) {
    const QString folder = withoutSlash(packageFolder);
    if (!QFileInfo(folder + QStringLiteral("/index.html")).isFile())
        return Status::failure(QStringLiteral("找不到這本電子書的檔案：") +
                               QDir::toNativeSeparators(folder));
    const QString partial = outFile + QStringLiteral(".part");
    // Clears a leftover from an earlier attempt, since zipPackage opens with ZIP_EXCL and would
    // fail on an existing file.
    QFile::remove(partial);
    const QString epub = epubBesidePackage(folder);
    Status made = epub.isEmpty() ? zipPackage(folder, partial) : copyFileBytes(epub, partial);
    // The bytes are forced to disk before the rename, so the name never points at a file whose
    // contents are still only in memory.
    if (made && !updates::syncToDisk(partial))
        made = Status::failure(QStringLiteral("無法寫入檔案。"));
    if (made) {
        // One step, so that a file of that name is replaced only by a whole one.
        std::error_code ec;
        std::filesystem::rename(std::filesystem::path(partial.toStdU16String()),
                                std::filesystem::path(outFile.toStdU16String()), ec);
        if (ec) made = Status::failure(QStringLiteral("無法寫入檔案。"));
        // Syncing the folder makes the rename itself durable; its result is not checked, because
        // the file is already in place.
        updates::syncToDisk(QFileInfo(outFile).absolutePath());
    }
    // Every failure, whether from making, syncing or renaming, removes the partial file and wraps
    // the inner error under the target's name.
    if (!made) {
        QFile::remove(partial);
        return Status::failure(QStringLiteral("無法儲存：") + QDir::toNativeSeparators(outFile) +
                               u'\n' + made.error());
    }
    return Status::success();
}

}  // namespace qbt
