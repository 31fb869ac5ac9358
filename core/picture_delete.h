#pragma once
// Deleting pages of an e-book so that a kill at any moment loses nothing that stays listed: the
// page, thumbnail and voice files are set aside first, the rows go in one transaction, and only
// then are the set-aside files removed (or put back when the rows stay). What a cut-off delete
// leaves is settled the next time the pages are listed.

#include <QList>
#include <QString>
#include <QStringList>

namespace qbt {

class Database;

// The name a page or thumbnail has while its row is being deleted.
QString setAsideName(const QString& fileName);

struct PageToDelete {
    QString picId;
    QString file;  // the page's file name in the picture folder
};

// Deletes the pages; returns the files of the pages that stay because their files could not be
// set aside (in use by another program). When the rows cannot be deleted, every page stays.
QStringList deletePages(Database& db, const QString& ebookId, const QString& folder,
                        const QList<PageToDelete>& pages);

// The pages of an e-book in page order, as the maintenance view lists them, after repairs: what a
// cut-off delete left is settled first; a page whose picture has gone is removed (its row, then
// its thumbnail). A page whose thumbnail alone has gone stays listed: the thumbnail can be made
// again from the page (thumbsToMake). One more pass only: a row that cannot be removed is
// reported, not looked at again and again.
struct PageList {
    QStringList picIds;
    QStringList files;
    int missing = 0;           // pages removed because their picture had gone
    QStringList unremovable;   // pages whose picture has gone but whose row stays
    QStringList thumbsToMake;  // listed pages without their thumbnail
};
PageList listRepairedPages(Database& db, const QString& ebookId, const QString& folder);

// What a cut-off delete left in the folder: a set-aside page or thumbnail of a page that is still
// listed goes back to its name, any other set-aside file is removed.
void settleSetAsideFiles(const QString& folder, const QStringList& listedPages);

}  // namespace qbt
