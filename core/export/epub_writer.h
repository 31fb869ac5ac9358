#pragma once

#include "export_book.h"
#include "result.h"

#include <QDateTime>
#include <QString>

namespace qbt {

// Writes the book as a fixed-layout EPUB 3: a cover, one pre-paginated 2048 × 1500 page per
// picture (the picture filling it, its description as the alternative text, the page text as
// real text over its foot), a navigation document with a table of contents and a page list, and
// accessibility metadata that says what this book holds. A page with a voice reads it aloud as a
// media overlay along its text (or its picture). The file is whole or not there.
Status writeEpub(const ExportBook& book, const QString& outFile, const QDateTime& modified);

}  // namespace qbt
