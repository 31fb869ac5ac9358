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
    const QString greatest = db.queryValue(sql);
    if (greatest.isEmpty()) return day + QStringLiteral("0001");
    const int next = greatest.right(4).toInt() + 1;
    return day + QStringLiteral("%1").arg(next, 4, 10, QLatin1Char('0'));
}

}  // namespace qbt
