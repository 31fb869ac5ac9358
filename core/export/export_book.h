#pragma once

#include "book_texts.h"

#include <QString>
#include <optional>
#include <vector>

// A generated package read for export (EPUB, PDF): its pages in order with their pictures and
// texts, and what the book says about itself.
namespace qbt {

struct ExportPage {
    QString picture;  // full path of the page's JPEG, inside the package
    QString number;   // the page number of the page configuration ("01")
    PageText texts;
    QString voice;                 // full path of the page's MP3 inside the package, or empty
    qint64 voiceMilliseconds = 0;  // how long it plays, measured from the file
};

struct ExportBook {
    QString title;
    QString creator;
    QString rights;
    QString language;
    QString packageName;  // the package folder's name, for a stable identifier
    std::vector<ExportPage> pages;
};

struct ExportBookResult {
    std::optional<ExportBook> book;
    QString error;  // said to the teacher or the admin
};

// Reads the page configuration and the texts file of a package (an older package without texts
// gets its title from the folder's name and its maker from the notice). Only JPEG pictures inside
// the package are taken; a package without any page is refused. A page's voice is taken only when
// it is a readable MP3 inside the package; otherwise the page goes out without it.
ExportBookResult readExportBook(const QString& packageFolder);

// Text made safe for XML: the five special characters escaped, characters XML cannot hold
// (controls other than tab and line breaks, unpaired surrogates, U+FFFE, U+FFFF) left out.
QString xmlText(const QString& text);
// The same for an attribute's value, whose line breaks and tabs a reader would turn into blanks.
QString xmlAttribute(const QString& text);

}  // namespace qbt
