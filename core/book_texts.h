#pragma once

#include "page_texts.h"
#include "result.h"

#include <QString>
#include <optional>
#include <vector>

// The texts a package carries beside its page configuration, in a file of our own
// (content/PageTexts.json): the book's title, maker and notice, and each page's text and picture
// description. The page configuration itself stays as it always was.
namespace qbt {

inline constexpr const char* kPageTextsFile = "content/PageTexts.json";

struct PackagePage {
    QString number;  // the page number as the page configuration writes it
    QString file;    // the picture's file name in content/book
    PageText texts;
    QString voice;  // the page's voice, relative to the package ("content/voice/01.mp3"), or empty
    double voiceSeconds = 0;
};

struct BookTexts {
    QString title;
    QString creator;  // who made the book (the school's member name)
    QString rights;   // the notice of the page configuration
    QString language = QStringLiteral("zh-Hant");
    std::vector<PackagePage> pages;  // in page order, only pages the package holds
};

QByteArray bookTextsJson(const BookTexts& book);

// Writes the file into a package folder, whole or not at all (UTF-8, no byte-order mark).
Status writeBookTexts(const QString& packageFolder, const BookTexts& book);

// The texts of a package; nullopt when the file is missing or not ours (older packages).
std::optional<BookTexts> readBookTexts(const QString& packageFolder);

}  // namespace qbt
