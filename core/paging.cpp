/*
 * Computes page counts and row positions for the paged list windows, reads the number a text
 * begins with, and looks up a key's row in a result table.
 */
#include "paging.h"

#include "database.h"

namespace qbt {

// A ceiling division: 25 rows at 10 per page give 2 + 1 = 3 pages, and 20 rows give exactly 2.
int totalPagesFor(int rowCount, int pageSize) {
    if (pageSize <= 0 || rowCount <= 0) return 0;
    return rowCount / pageSize + (rowCount % pageSize != 0 ? 1 : 0);
}

// For example, page 7 of 3 becomes 3, and page -2 becomes 1.
int clampPage(int page, int totalPages) {
    if (page > 0 && page > totalPages) page = totalPages;
    if (page <= 0) page = 1;
    return page;
}

// Page 2 with 10 rows per page and grid row 0 shows list row 11.
int dataRowOf(int page, int pageSize, int gridRow) {
    return (page - 1) * pageSize + gridRow + 1;
}

// Tracing "  +007.500x": the whole part is "007" and the fraction "500", giving "7.5". "-0.0"
// gives "0", "-.5" gives "-0.5", and "abc" or "." give "0".
QString numericValue(const QString& text) {
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n && text.at(i) == u' ') ++i;
    bool negative = false;
    if (i < n && (text.at(i) == u'+' || text.at(i) == u'-')) negative = text.at(i++) == u'-';
    QString whole, fraction;
    while (i < n && text.at(i) >= u'0' && text.at(i) <= u'9') whole.append(text.at(i++));
    if (i < n && text.at(i) == u'.') {
        ++i;
        while (i < n && text.at(i) >= u'0' && text.at(i) <= u'9') fraction.append(text.at(i++));
    }
    if (whole.isEmpty() && fraction.isEmpty()) return QStringLiteral("0");
    // Kept as text, digit for digit: a sort number must come back exactly as typed.
    qsizetype lead = 0;
    while (lead < whole.size() - 1 && whole.at(lead) == u'0') ++lead;
    whole = whole.isEmpty() ? QStringLiteral("0") : whole.mid(lead);
    while (fraction.endsWith(u'0')) fraction.chop(1);
    QString out = fraction.isEmpty() ? whole : whole + u'.' + fraction;
    if (negative && out != u"0") out.prepend(u'-');
    return out;
}

// Only the ASCII digits 0 to 9 pass; spaces, signs and points are rejected.
bool isValidSortNumber(const QString& trimmedText) {
    if (trimmedText.isEmpty()) return false;
    for (QChar c : trimmedText)
        if (c < u'0' || c > u'9') return false;
    return true;
}

// A key in the first row also yields 0.
int findListIndex(const QString& key, const ResultTable& table) {
    for (int i = 1; i <= table.rowCount(); ++i)
        if (table.at(1, i) == key) return i - 1;
    return 0;
}

}  // namespace qbt
