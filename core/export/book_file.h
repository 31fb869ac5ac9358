#pragma once

#include "result.h"

#include <QString>

// A book as one file that a family can keep: the EPUB that was made beside the package when
// there is one, else the whole package in a zip file that opens by its index.html.
namespace qbt {

// The EPUB beside the package folder ("…/書(E1).epub"), empty when there is none.
QString epubBesidePackage(const QString& packageFolder);
// The name to suggest for the file: the package's name with ".epub" or ".zip".
QString bookFileName(const QString& packageFolder);
// Writes the file whole or not at all (a temporary name, then renamed).
Status saveBookAsOneFile(const QString& packageFolder, const QString& outFile);

}  // namespace qbt
