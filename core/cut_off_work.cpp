#include "cut_off_work.h"

#include "database.h"
#include "helpers.h"
#include "package.h"
#include "picture_delete.h"
#include "pictures.h"
#include "settings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QSet>

namespace qbt {

std::unique_ptr<QLockFile> lockPictureFolder(const QString& folder) {
    auto lock = std::make_unique<QLockFile>(folder + QStringLiteral("/.busy.lock"));
    // An import may take long: only a lock whose process is gone counts as stale.
    lock->setStaleLockTime(0);
    if (!lock->tryLock(0)) return nullptr;
    return lock;
}

namespace {
// Page and thumbnail files named like the e-book's pictures that the listed pages do not name.
QStringList unlistedPictures(const QString& folder, const QString& ebookId,
                             const QStringList& listedPages) {
    QSet<QString> listed;
    for (const QString& page : listedPages) listed << page << thumbFileName(page);
    const QRegularExpression ours(u'^' + QRegularExpression::escape(ebookId) +
                                  QStringLiteral("-\\d{5,}t?\\.jpg$"));
    QStringList unlisted;
    for (const QString& name : QDir(folder).entryList(QDir::Files))
        if (ours.match(name).hasMatch() && !listed.contains(name)) unlisted.append(name);
    return unlisted;
}
}  // namespace

void settlePictureFolder(const QString& folder, const QString& ebookId,
                         const QStringList& listedPages) {
    settleSetAsideFiles(folder, listedPages);
    for (const QString& name : QDir(folder).entryList({QStringLiteral(".import-*")},
                                                      QDir::Files | QDir::Hidden | QDir::System))
        QFile::remove(folder + u'/' + name);
    for (const QString& name : unlistedPictures(folder, ebookId, listedPages))
        QFile::remove(folder + u'/' + name);
}

void settleCutOffWork(Database& db, const ProductSettings& settings) {
    settleCutOffGenerations(settings.generationRecords);

    // Without the rows nothing can tell a forgotten file from a page.
    auto read = [&db](const QString& statement, int columns, ResultTable& table) {
        db.queryTable(statement, columns, table);
        return db.succeeded();
    };
    ResultTable rows;
    if (!read(QStringLiteral("select EBOOK_ID,PIC_FILE from EBOOK_T01"), 2, rows)) return;
    QHash<QString, QStringList> pages;
    for (int r = 1; r <= rows.rowCount(); ++r) pages[rows.at(1, r)].append(rows.at(2, r));
    ResultTable books;
    if (!read(QStringLiteral("select EBOOK_ID from EBOOK_M02"), 1, books)) return;
    for (int r = 1; r <= books.rowCount(); ++r) {
        const QString& id = books.at(1, r);
        const QString folder = pictureFolderOf(settings, id);
        if (id.isEmpty() || id.contains(u'/') || id.contains(u'\\') || id.startsWith(u'.') ||
            !QFileInfo(folder).isDir())
            continue;
        const auto lock = lockPictureFolder(folder);
        if (!lock) continue;  // another publisher imports here now
        QStringList listed = pages.value(id);
        if (!unlistedPictures(folder, id, listed).isEmpty()) {
            // Before a file goes, the book's pages are read as its view reads them.
            ResultTable own;
            if (!read(sql::pictureList(id), 3, own)) continue;
            listed.clear();
            for (int p = 1; p <= own.rowCount(); ++p) listed.append(own.at(3, p));
        }
        settlePictureFolder(folder, id, listed);
    }
}

}  // namespace qbt
