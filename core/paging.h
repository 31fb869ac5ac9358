#pragma once

#include <QString>

namespace qbt {

// Page arithmetic of the list windows: ten rows to a page, pages counted from 1.
int totalPagesFor(int rowCount, int pageSize);
// A page above the last becomes the last (0 for an empty list); 0 or less becomes 1.
int clampPage(int page, int totalPages);
// The list row (from 1) that grid row gridRow (from 0) of page shows.
int dataRowOf(int page, int pageSize, int gridRow);

// The number the beginning of a text spells: leading spaces skipped, reading stops at the first
// character that cannot continue a number; 0 when it does not begin with one. Written back in
// plain decimal form ("12.5", "3", "-2").
QString numericValue(const QString& text);

// A sort number typed into an add dialog: plain digits only (no sign, no decimal point).
bool isValidSortNumber(const QString& trimmedText);

class ResultTable;
// Position of the first row whose column 1 equals key, counted from 0; 0 when none does.
int findListIndex(const QString& key, const ResultTable& table);

}  // namespace qbt
