#pragma once

#include "clock.h"

#include <QString>
#include <QStringList>

// The statement texts of the publisher's list windows and add dialogs. Values enter only
// through sqlValue; numbers only as the plain decimal text of numericValue.
namespace qbt::sql {

// "('k1','k2')": keys as SQL text literals, for "in" lists.
QString keyList(const QStringList& keys);

// Categories for choice lists (filters, editors, the add-e-book dialog): 2 columns.
QString categoryTable();
// The category window's list: key, name, sort number, number of e-books (4 columns).
QString categoryList();
QString categoryUpdate(const QString& key, const QString& name, const QString& sortText,
                       const QString& userID, const Clock& clock);
QString categoryDelete(const QStringList& keys);
QString categoryInsert(const QString& key, const QString& name, const QString& sortText,
                       const QString& userID, const Clock& clock);

// The category and name conditions of the e-book lists; an empty key means every category.
QString ebookFilter(const QString& categoryKey, const QString& trimmedName);
// Unfinished e-books: key, name, picture count, category name, sort number, category key.
QString ebookList(const QString& filter);
QString ebookUpdate(const QString& key, const QString& name, const QString& categoryKey,
                    const QString& sortText, const QString& userID, const Clock& clock);
// The e-books' rows, then their pictures' rows; the picture files stay on disk.
QStringList ebookDeletes(const QStringList& keys);
QString ebookInsert(const QString& key, const QString& name, const QString& categoryKey,
                    const QString& userID, const Clock& clock);

// Sounds for the choice boxes: key, name, file (3 columns).
QString soundTable();
// Unfinished e-books with their sound: key, name, sound key, sound name (4 columns).
QString soundList(const QString& filter);
QString soundUpdate(const QString& key, const QString& soundId, const QString& userID,
                    const Clock& clock);

// Unfinished e-books to generate: key, name, picture count, category name, sound name, sound
// file, stored source notice (7 columns).
QString exportList(const QString& filter);
// The same without the source notice (6 columns), for the preview.
QString previewList(const QString& filter);
// The pages of one e-book: name and file, in page order.
QString packagePictures(const QString& ebookId);
// Marks an e-book as generated into its package folder.
QString generationUpdate(const QString& key, const QString& packageFolder, const QString& notice,
                         const QString& userID, const Clock& clock);

// Generated e-books for the menu's browser: key, name, picture count, category name, package
// folder (5 columns), by category and then by e-book.
QString generatedList();

}  // namespace qbt::sql
