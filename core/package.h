#pragma once

#include "page_texts.h"
#include "page_voices.h"
#include "result.h"

#include <QString>
#include <QStringList>
#include <vector>

// The package a generated e-book becomes, and the page configuration that the player reads.
namespace qbt {

// One page of a page configuration.
struct PageEntry {
    QString url;
    QString mini;  // empty for <mini></mini>
    QString pageName;
    QString pageNumber;
    PageText texts;  // for the browser player's script; the XML carries none
    QString voice;   // the page's voice in the package ("content/voice/01.mp3"), or empty
    double voiceSeconds = 0;
};

// The package writes one line with tab-indented pieces and relative paths; the preview writes
// a CR LF after every piece and absolute paths.
enum class ConfigStyle { Package, Preview };

struct PageConfig {
    ConfigStyle style = ConfigStyle::Package;
    QString notice;     // the word attribute
    QString soundPath;  // pageFlipSound
    QString coverPath;
    QString title;  // for the browser player's script
    std::vector<PageEntry> pages;
};

// The whole text of a page configuration. Texts are escaped for XML, so the file stays
// well-formed whatever a teacher typed.
QString pageConfigText(const PageConfig& config);

// The same page list as a script that sets window.QBT_BOOK, for the browser player: a page
// opened from disk may load a script beside it but not read an XML file. Paths use "/".
QString pageScriptText(const PageConfig& config);

// Page number `position` (from 1) padded to as many digits as rowCount has.
QString pageNumberText(int position, int rowCount);

QString packageNotice(const QString& userName, const QString& source);
QString previewNotice(const QString& userName);

// A name a teacher typed, made into one folder-name component: no separators, no characters a
// file name cannot hold, no leading or trailing dots and blanks, never empty.
QString safeFolderComponent(const QString& name);

// chosen folder / category / name(EBOOK_ID) / — with the trailing separator, as recorded.
QString packageFolderPath(const QString& chosenFolder, const QString& category,
                          const QString& ebookName, const QString& ebookId);
// True when path lies strictly inside folder (symbolic links resolved as far as they exist).
bool liesInside(const QString& path, const QString& folder);

struct PackageInput {
    QString templateFolder;
    QString soundFile;  // the e-book's sound, full path
    QString pictureFolder;
    QStringList pictureFiles;  // PIC_FILE of every page row, in page order
    QString notice;
    QString packageFolder;  // where to build it (replaced when present)
    QString ebookName;      // for the skip notes
    QString journalFolder;  // where a generation in progress is recorded; empty: not recorded
    std::vector<PageText> pageTexts;    // beside pictureFiles (empty: no texts)
    QString title;                      // the e-book's name
    QString creator;                    // who made it
    std::vector<PageVoice> pageVoices;  // beside pictureFiles (empty: no voices)
};

struct PackageResult {
    Status status;          // a failing file operation, naming its path
    QStringList skipNotes;  // pages whose picture did not reach the package
};

// Builds the package: template, sound, pages, thumbnails, page configuration. Touches no window
// and no catalog, so it may run on a thread of its own.
PackageResult writePackage(const PackageInput& input);

// What generations that were cut off left beside their packages: a half-built package is removed,
// an old package that was set aside goes back to its place (or is removed when the new one made
// it there).
void settleCutOffGenerations(const QString& journalFolder);

}  // namespace qbt
