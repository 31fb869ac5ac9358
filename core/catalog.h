#pragma once

#include "clock.h"

#include <QString>

namespace qbt {

class Database;

// Next key of a table whose keys are the creation date "YYYYMMDD" and a 4-digit sequence of
// that day. condition, when not empty, narrows the rows considered.
QString newDailyKey(Database& db, const QString& table, const QString& keyField,
                    const QString& condition, const Clock& clock = systemClock());

}  // namespace qbt
