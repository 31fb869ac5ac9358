#pragma once
// What an operation of the publisher that was cut off (a kill, a crash, a power cut) leaves
// behind, and how the next start settles it without losing anything that is listed: files that an
// import had not yet recorded, set-aside files of a delete, half-built packages of a generation.

#include <QLockFile>
#include <QString>
#include <QStringList>
#include <memory>

namespace qbt {

class Database;
struct ProductSettings;

// Held by whatever changes the files of one picture folder (an import, the settling below), so
// that a second publisher never settles files that the first is still writing. A lock of a process
// that is gone is taken over.
std::unique_ptr<QLockFile> lockPictureFolder(const QString& folder);

// Settles one picture folder of the e-book: set-aside files of a delete go back or go, hidden
// files of an import are removed, and so are pages and thumbnails named like the e-book's
// pictures that no row lists (an import was cut off before it recorded them).
void settlePictureFolder(const QString& folder, const QString& ebookId,
                         const QStringList& listedPages);

// Settles every picture folder and every generation in progress; called when the publisher
// starts. Folders that another publisher is working in are left for later.
void settleCutOffWork(Database& db, const ProductSettings& settings);

}  // namespace qbt
