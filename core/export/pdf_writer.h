#pragma once

#include "export_book.h"
#include "result.h"

#include <QDateTime>
#include <QString>

namespace qbt {

enum class PdfLayout {
    Pages,    // A4 landscape: a title page, then one page per picture with its text under it
    Booklet,  // A5 pages two to an A4 sheet in folding order, blanks added to a multiple of four
};

// Writes the book as a PDF to print. Pictures go in as their own JPEG data (never decoded or
// encoded again); texts are set in an embedded subset of a Chinese font, with their exact
// characters attached for copying and searching; every page has a bookmark. The file is whole
// or not there.
Status writePdf(const ExportBook& book, const QString& outFile, PdfLayout layout,
                const QDateTime& created);

// The font the texts are set in; empty when it is not installed.
QString pdfFontFile();

}  // namespace qbt
