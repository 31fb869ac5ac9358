#pragma once

#include "clock.h"
#include "result.h"

#include <QString>
#include <map>
#include <vector>

// What a teacher writes for a page beside its picture: the text shown with the page (read aloud,
// a caption) and the picture's description for those who cannot see it. Kept in a table of our
// own, EBOOK_T01_TEXT, so every statement on the catalog's own tables runs unchanged.
namespace qbt {

class Database;

struct PageText {
    QString text;             // shown with the page
    QString description;      // the picture's alternative text
    bool decorative = false;  // nothing to describe: an empty alternative text on purpose

    bool isEmpty() const { return text.isEmpty() && description.isEmpty() && !decorative; }
    bool operator==(const PageText&) const = default;
};

// Page texts of one e-book by picture number (PIC_ID).
using PageTexts = std::map<qint64, PageText>;

struct CatalogUpgrade {
    bool upgraded = false;  // the catalog was changed now (a backup was made first)
    QString backupFile;     // that backup
    QString error;          // the catalog could not be upgraded and was left as it was
};

// Brings a catalog file to the tables this version keeps beside the catalog's own: the page
// texts, whose rows go with their picture rows (a trigger on EBOOK_T01). A catalog already
// upgraded is left alone; otherwise a backup copy is written beside it first and the change is
// one transaction. A catalog that cannot be written is not touched.
CatalogUpgrade upgradeCatalog(const QString& databaseFile);

// True when the catalog has a table of that name (one of those its upgrades add).
bool hasCatalogTable(Database& db, const QString& name);

// The PIC_IDs of an e-book's picture rows in page order (SORT_ID, then PIC_ID).
std::vector<qint64> pictureNumbersInPageOrder(Database& db, const QString& ebookId);

// Values kept by PIC_ID laid out in page order, an empty value where a page has none.
template <typename T>
std::vector<T> inPageOrder(Database& db, const QString& ebookId,
                           const std::map<qint64, T>& byPage) {
    std::vector<T> ordered;
    for (const qint64 picId : pictureNumbersInPageOrder(db, ebookId)) {
        const auto found = byPage.find(picId);
        ordered.push_back(found == byPage.end() ? T() : found->second);
    }
    return ordered;
}

// True when the catalog has the page texts table.
bool hasPageTexts(Database& db);

// Reads the page texts of an e-book; false when they cannot be read (the table is missing).
bool readPageTexts(Database& db, const QString& ebookId, PageTexts& texts);

// The texts of an e-book's pages in page order (SORT_ID, then PIC_ID), one for every picture
// row; empty when the catalog has no page texts.
std::vector<PageText> pageTextsInPageOrder(Database& db, const QString& ebookId);

// Writes the given pages' texts in one transaction (an empty one removes the row). The database
// reports a failing statement itself.
bool savePageTexts(Database& db, const QString& ebookId, const PageTexts& changed,
                   const QString& userID, const Clock& clock);

namespace sql {
QString pageTextList(const QString& ebookId);
QString pageTextSave(const QString& ebookId, qint64 picId, const PageText& text,
                     const QString& userID, const Clock& clock);
QString pageTextDelete(const QString& ebookId, qint64 picId);
QString pagePictureNumbers(const QString& ebookId);
}  // namespace sql

}  // namespace qbt
