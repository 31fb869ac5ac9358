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

}  // namespace qbt::sql
