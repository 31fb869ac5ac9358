#pragma once

#include "clock.h"
#include "database.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

namespace qbt {

// Next key of a table whose keys are the creation date "YYYYMMDD" and a 4-digit sequence of
// that day. condition, when not empty, narrows the rows considered.
QString newDailyKey(Database& db, const QString& table, const QString& keyField,
                    const QString& condition, const Clock& clock = systemClock());

// Builds the insert statement of one row for its new key.
using InsertForKey = std::function<QString(const QString& key)>;

// Creates rows (categories, e-books) in order, each with a fresh daily key, under one write lock
// so that a second publisher cannot take the same keys: all rows or, after a failed insert, none.
// Returns how many went in, -1 when the batch failed.
int insertWithDailyKeys(Database& db, const QString& table, const QString& keyField,
                        const Clock& clock, const std::vector<InsertForKey>& rows);

// Saves the edits of a list (updates or deletes) together: all of them or, after a failed
// statement, none. False when they were taken back.
bool saveListEdits(Database& db, const QStringList& statements);

// Reads a whole list for a list window.
ResultTable readList(Database& db, const QString& query, int columns);

}  // namespace qbt
