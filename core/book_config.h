#pragma once

#include "page_texts.h"
#include "result.h"

#include <QString>
#include <optional>
#include <vector>

// What the players read: a package's or a preview's page configuration, with every path made
// a full path of this machine.
namespace qbt {

struct BookPage {
    QString picture;    // full path
    QString thumbnail;  // full path, empty when the configuration names none
    QString pageName;
    QString pageNumber;
    PageText texts;  // from the package's texts file, when it has one
    QString voice;   // full path of the page's voice, empty when it has none
};

struct Book {
    QString notice;
    QString soundFile;  // full path, empty when none is named
    QString coverFile;  // full path
    std::vector<BookPage> pages;
};

struct BookResult {
    std::optional<Book> book;
    QString error;  // the message a reader sees when there is no book
};

// Paths in the file are relative to baseFolder unless absolute; either separator is taken. The
// texts file of a package in baseFolder, when there is one, gives each page its texts and voice;
// without one (a preview), a page's voice is the voice file beside its picture.
BookResult readBook(const QString& configFile, const QString& baseFolder);

// A path of a page configuration as a full path of this machine.
QString bookPath(const QString& text, const QString& baseFolder);

// The package a player in folder programFolder belongs to: its configuration file.
QString packageConfigFile(const QString& programFolder);

// The title a package's player shows: the package folder's name without its "(key)" ending.
QString packageTitle(const QString& programFolder);

struct PreviewRequest {
    QString ebookName;
    QString configFile;
};

struct PreviewResult {
    std::optional<PreviewRequest> request;
    QString error;
};

// The previewer's argument is "userID,NAME": NAME is the hand-off file in installFolder, 20
// digits or capital letters (anything else could name a file elsewhere). The hand-off file
// holds the e-book name and the configuration path, one per CR LF line.
PreviewResult readPreviewRequest(const QString& installFolder, const QString& argumentText);

}  // namespace qbt
