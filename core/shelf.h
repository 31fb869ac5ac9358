#pragma once
// The generated books as a shelf of covers: the browser's list, grouped by category in the
// list's own order, filtered by name.

#include "database.h"

#include <QString>
#include <vector>

namespace qbt {

struct ShelfBook {
    int dataRow = 0;  // the book's row in the browser's list (from 1)
    QString name;
    QString folder;  // the package folder
};

struct ShelfGroup {
    QString category;
    std::vector<ShelfBook> books;
};

// list: the browser's query result (key, name, picture count, category, package folder).
// Only books whose name holds filter (trimmed, any letter case) are kept; empty groups go.
std::vector<ShelfGroup> shelfGroups(const ResultTable& list, const QString& filter);

// The picture that stands for a book: its first page, else its cover; empty when the package's
// page configuration cannot be read or names neither.
QString shelfCoverFile(const QString& packageFolder);

}  // namespace qbt
