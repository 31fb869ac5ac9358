/*
 * Deletes e-book pages in an order that keeps files and database rows consistent after a kill at
 * any step, and repairs the folder when pages are listed. Each page's file, thumbnail and voice
 * file are renamed under the set-aside prefix and the renames are synced. The rows are then
 * deleted in one batch, and only after that are the set-aside files removed, or renamed back when
 * the batch failed. settleSetAsideFiles finishes what a cut-off run left, and listRepairedPages
 * runs it before dropping rows whose picture file is gone.
 */
#include "picture_delete.h"

#include "database.h"
#include "helpers.h"
#include "page_voices.h"
#include "pictures.h"
#include "update_install.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

namespace qbt {

namespace {

// The leading dot hides the file on Unix-like systems, which is why the settle listing adds
// QDir::Hidden.
const QString kSetAsidePrefix = QStringLiteral(".deleting-");

// Moves the file aside; true when it is aside (or was not there at all).
bool setAside(const QString& folder, const QString& name) {
    const QString path = folder + u'/' + name;
    const QFileInfo info(path);
    // A symlink whose target is gone is not counted as absent; it then fails the isFile check
    // below and its page is kept.
    if (!info.exists() && !info.isSymLink()) return true;
    if (!info.isFile()) return false;  // not a picture file: left alone
    const QString aside = folder + u'/' + setAsideName(name);
    // QFile::rename does not overwrite, so an older set-aside copy of the same name goes first.
    QFile::remove(aside);
    return QFile::rename(path, aside);
}

void putBack(const QString& folder, const QString& name) {
    const QString aside = folder + u'/' + setAsideName(name);
    // Does nothing for a name that was never set aside, so it can be called for every name.
    if (QFileInfo::exists(aside)) QFile::rename(aside, folder + u'/' + name);
}

}  // namespace

QString setAsideName(const QString& fileName) {
    return kSetAsidePrefix + fileName;
}

QStringList deletePages(Database& db, const QString& ebookId, const QString& folder,
                        const QList<PageToDelete>& pages) {
    QStringList kept;
    QList<PageToDelete> aside;
    for (const PageToDelete& page : pages) {
        // A page whose file stays must keep its row, or the file is lost to the book.
        if (!setAside(folder, page.file)) {
            kept.append(page.file);
            continue;
        }
        // The || stops at the first failure, so whichever of thumbnail or voice failed was never
        // moved, and restoring page and thumbnail returns everything.
        if (!setAside(folder, thumbFileName(page.file)) ||
            !setAside(folder, voiceFileName(page.file))) {
            putBack(folder, page.file);
            putBack(folder, thumbFileName(page.file));
            kept.append(page.file);
            continue;
        }
        aside.append(page);
    }
    // The moves reach the disk before the rows that name the files go.
    updates::syncToDisk(folder);
    QStringList deletes;
    for (const PageToDelete& page : std::as_const(aside))
        deletes.append(sql::pictureDelete(ebookId, page.picId));
    // With nothing set aside no batch runs, and the loops below have no pages.
    const bool deleted = deletes.isEmpty() || db.runBatch(deletes);
    for (const PageToDelete& page : std::as_const(aside)) {
        for (const QString& name :
             {page.file, thumbFileName(page.file), voiceFileName(page.file)}) {
            // Files are removed only once no row names them; when the batch failed, all three
            // names go back and the page is reported as kept.
            if (deleted)
                QFile::remove(folder + u'/' + setAsideName(name));
            else
                putBack(folder, name);
        }
        if (!deleted) kept.append(page.file);
    }
    return kept;
}

void settleSetAsideFiles(const QString& folder, const QStringList& listedPages) {
    QSet<QString> listed;
    // Thumbnail and voice names of listed pages count as listed too.
    for (const QString& page : listedPages)
        listed << page << thumbFileName(page) << voiceFileName(page);
    const QStringList leftOvers =
        QDir(folder).entryList({kSetAsidePrefix + u'*'}, QDir::Files | QDir::Hidden);
    for (const QString& aside : leftOvers) {
        const QString name = aside.mid(kSetAsidePrefix.size());
        const QString path = folder + u'/' + name;
        // A file is restored only when its page is listed and its real name is free, e.g.
        // set-aside p1.jpg with p1.jpg listed and absent; a file already under the real name wins,
        // and the set-aside copy is removed.
        if (listed.contains(name) && !QFileInfo::exists(path))
            QFile::rename(folder + u'/' + aside, path);
        else
            QFile::remove(folder + u'/' + aside);
    }
}

PageList listRepairedPages(Database& db, const QString& ebookId, const QString& folder) {
    PageList list;
    {
        ResultTable listed;
        db.queryTable(sql::pictureList(ebookId), 3, listed);
        QStringList pages;
        for (int r = 1; r <= listed.rowCount(); ++r) pages.append(listed.at(3, r));
        settleSetAsideFiles(folder, pages);
    }
    // Pass 1 deletes the rows whose picture is gone; pass 2 lists again and reports rows still
    // left as unremovable. The loop stops after pass 1 when nothing was missing.
    for (int pass = 1; pass <= 2; ++pass) {
        ResultTable table;
        db.queryTable(sql::pictureList(ebookId), 3, table);
        list.picIds.clear();
        list.files.clear();
        list.thumbsToMake.clear();
        int missing = 0;
        for (int r = 1; r <= table.rowCount(); ++r) {
            const QString& file = table.at(3, r);
            const QString page = folder + u'/' + file;
            const QString thumb = folder + u'/' + thumbFileName(file);
            if (!file.isEmpty() && QFileInfo::exists(page)) {
                list.picIds.append(table.at(1, r));
                list.files.append(file);
                // A missing thumbnail alone keeps the page and only queues the thumbnail.
                if (!QFileInfo::exists(thumb)) list.thumbsToMake.append(file);
                continue;
            }
            if (pass == 2) {
                list.unremovable.append(file);
                continue;
            }
            ++missing;
            // The row goes first: a file is never removed while a row still names it.
            const bool removed = db.executeSql(sql::pictureDelete(ebookId, table.at(1, r)));
            db.closeStatement();
            // Thumbnail and voice are removed only after their row is gone, and skipped for an
            // empty name, which names no page file.
            if (removed && !file.isEmpty()) {
                QFile::remove(thumb);
                QFile::remove(folder + u'/' + voiceFileName(file));
            }
        }
        // missing counts pass 1 only; what pass 2 still finds goes to unremovable.
        if (pass == 1) list.missing = missing;
        if (missing == 0) break;
    }
    return list;
}

}  // namespace qbt
