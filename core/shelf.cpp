/*
 * Turns the generated-e-book list into shelf groups and picks a picture to show for each book.
 */
#include "shelf.h"

#include "book_config.h"

#include <QDir>
#include <QFileInfo>

namespace qbt {

std::vector<ShelfGroup> shelfGroups(const ResultTable& list, const QString& filter) {
    const QString wanted = filter.trimmed();
    std::vector<ShelfGroup> groups;
    // Rows and columns are 1-based: column 2 is the name, 4 the category and 5 the package folder.
    // Each book keeps its row number.
    for (int row = 1; row <= list.rowCount(); ++row) {
        const QString& name = list.at(2, row);
        if (!wanted.isEmpty() && !name.contains(wanted, Qt::CaseInsensitive)) continue;
        const QString& category = list.at(4, row);
        // The list is ordered by category: a new heading wherever the category changes.
        if (groups.empty() || groups.back().category != category) groups.push_back({category, {}});
        groups.back().books.push_back({row, name, QDir::fromNativeSeparators(list.at(5, row))});
    }
    return groups;
}

QString shelfCoverFile(const QString& packageFolder) {
    const BookResult read = readBook(packageConfigFile(packageFolder), packageFolder);
    if (!read.book) return {};
    // The first page whose picture file exists is used, then the cover file; an unreadable package
    // gives "".
    for (const BookPage& page : read.book->pages)
        if (QFileInfo(page.picture).isFile()) return page.picture;
    return QFileInfo(read.book->coverFile).isFile() ? read.book->coverFile : QString();
}

}  // namespace qbt
