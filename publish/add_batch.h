#pragma once

#include <QString>
#include <functional>
#include <vector>

namespace qbt {

class Clock;
class Database;
class Dialogs;

// Builds the insert statement of one row for its new key.
using InsertForKey = std::function<QString(const QString& key)>;

// Inserts the rows of an add dialog in order, each with a fresh daily key, under one write
// lock so that a second publisher cannot take the same keys: all rows or, after a failed insert,
// none. Returns how many went in, -1 when the batch failed.
int insertWithDailyKeys(Database& db, const QString& table, const QString& keyField,
                        const Clock& clock, const std::vector<InsertForKey>& rows);

enum class AfterBatch { KeepEditing, Close, StartAgain };

// The end of an add dialog's save: a failed batch or nothing saved (keep editing), or done and the
// user's next step.
// what names the things added ("分類", "電子書").
AfterBatch askAfterBatch(Dialogs& dialogs, int inserted, const QString& title, const QString& what);

}  // namespace qbt
