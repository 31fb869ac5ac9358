/*
 * Catalog helpers over Database: daily keys, batched inserts, batched edits and whole-list reads.
 * insertWithDailyKeys calls newDailyKey for each row inside its transaction, so every key counts
 * the rows inserted before it in the same batch.
 */
#include "catalog.h"

#include "database.h"
#include "helpers.h"

namespace qbt {

QString newDailyKey(Database& db, const QString& table, const QString& keyField,
                    const QString& condition, const Clock& clock) {
    const QString day = dateStamp(clock);
    QString sql = QStringLiteral("Select ") + keyField + QStringLiteral(" from ") + table +
                  QStringLiteral(" where ") + keyField + QStringLiteral(" like '") + day +
                  QStringLiteral("%' ");
    if (!condition.isEmpty()) sql += QStringLiteral(" and ") + condition;
    sql += QStringLiteral(" order by ") + keyField + QStringLiteral(" desc");
    // Text order gives the greatest key because the day part is fixed and the sequence is
    // zero-padded to four digits.
    const QString greatest = db.queryValue(sql);
    // No key yet for the day, or a failed query (queryValue then returns empty): the sequence
    // starts at 0001.
    if (greatest.isEmpty()) return day + QStringLiteral("0001");
    // Only the last four characters count: a greatest key ending in 0012 gives the day followed by
    // 0013.
    const int next = greatest.right(4).toInt() + 1;
    return day + QStringLiteral("%1").arg(next, 4, 10, QLatin1Char('0'));
}

int insertWithDailyKeys(Database& db, const QString& table, const QString& keyField,
                        const Clock& clock, const std::vector<InsertForKey>& rows) {
    // All rows or none: a failed insert takes back the ones before it.
    int inserted = 0;
    const bool committed = db.inTransaction([&] {
        for (const InsertForKey& insert : rows) {
            // The key is read after BEGIN IMMEDIATE holds the write lock, so no other writer can
            // take it before the commit.
            const QString key = newDailyKey(db, table, keyField, QString(), clock);
            const bool ok = db.executeSql(insert(key));
            db.closeStatement();
            if (!ok) return false;
            ++inserted;
        }
        return true;
    });
    // On failure the count is dropped, because the rollback removed every row counted.
    return committed ? inserted : -1;
}

bool saveListEdits(Database& db, const QStringList& statements) {
    return db.runBatch(statements);
}

ResultTable readList(Database& db, const QString& query, int columns) {
    ResultTable list;
    db.queryTable(query, columns, list);
    return list;
}

}  // namespace qbt
