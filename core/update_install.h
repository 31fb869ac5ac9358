#pragma once
// Putting update files in place so that a kill, a crash or a power cut at any moment leaves each
// file either its old or its new version, complete: the new bytes go into a file beside the
// target first, flushed to disk and given their mode, and that file then takes the target's name.
// The journal of an update records what is being installed, so that a rerun can finish the
// update or put the old versions back.

#include "result.h"

#include <QByteArray>
#include <QFileDevice>
#include <QList>
#include <QString>

namespace qbt::updates {

// What an update file is: a program keeps its execute bits, a data file has none.
enum class FileMode { Program, Data };
QFileDevice::Permissions permissionsOf(FileMode mode);

// The name beside target under which its new version is written: hidden and fixed, so that a
// rerun finds and replaces what a killed run left.
QString stagedPathFor(const QString& target);

// Copies source to the staged name beside target, flushed to disk, with the given permissions.
Status stageCopy(const QString& source, const QString& target,
                 QFileDevice::Permissions permissions);
// The staged file takes the target's name (replacing it in one step); the folder is flushed.
Status replaceWithStaged(const QString& target);
// Both steps: target becomes a complete copy of source with the given permissions.
Status installWhole(const QString& source, const QString& target,
                    QFileDevice::Permissions permissions);

// Keeps the file's current version under another name: a second name of the same file where the
// file system allows it (costs nothing, even for a large program), else a whole copy.
Status keepCopy(const QString& file, const QString& copy);

// Flushes what is written to a file (or a folder's entries) to the disk.
bool syncToDisk(const QString& path);

// The folder at installFolder + subFolder ('/'-joined, "" for the folder itself) lies inside the
// installation, symbolic links followed as far as the folders exist already.
bool staysInside(const QString& installFolder, const QString& subFolder);

// SHA-256 of a file's bytes; empty when it cannot be read or is larger than maxBytes.
QByteArray sha256OfFile(const QString& path, qint64 maxBytes);

// The journal of one update, in the installation's update folder.
struct JournalEntry {
    QString target;  // path inside the installation, '/'-joined
    bool hadOld = false;
    QString keptCopy;  // the old version, kept inside the journal's folder (when hadOld)
};
struct Journal {
    QString version;  // the manifest version being installed
    // "keeping": the old versions are being kept, nothing is installed yet; "installing": new
    // versions may be in place.
    QString state;
    QList<JournalEntry> entries;
};

QString journalFile(const QString& installFolder);
// Held by the update program for its whole run, so that the installer can tell an update in
// progress from one that was cut off.
QString installLockFile(const QString& installFolder);
// True when an update program holds the lock of the installation now.
bool updateProgramRunning(const QString& installFolder);
// The folder that keeps the old versions while an update is installed.
QString keptFolder(const QString& installFolder);
bool journalExists(const QString& installFolder);
Status writeJournal(const QString& installFolder, const Journal& journal);
// Nothing (and an error) when there is no readable journal.
Status readJournal(const QString& installFolder, Journal& journal);
// Removes the journal and the kept old versions: the update is complete.
Status closeJournal(const QString& installFolder);
// Puts every kept old version back in its place and removes what the update added; then closes
// the journal. Every file stays whole throughout.
Status rollBack(const QString& installFolder, const Journal& journal);

}  // namespace qbt::updates
