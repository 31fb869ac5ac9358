#pragma once
// Reading the update lists that the menu program leaves in the new-update folder, and the rules
// that keep what they name inside the installation.

#include <QByteArray>
#include <QFileInfo>
#include <QString>
#include <optional>

namespace qbt::updater {

// The largest list that is read; a list is three short lines.
inline constexpr qint64 kMaxListBytes = 64 * 1024;

struct ListEntry {
    QString version;
    QString target;    // the target folder line as written
    QString fileName;  // the update file in the new-update folder
};

// The three lines of a list, outer spaces removed; nothing unless the text (UTF-8) has exactly
// three lines and none of them is blank. Lines end with CR LF (or LF); blank lines after the
// third do not count.
std::optional<ListEntry> parseList(const QByteArray& bytes);

// The folder inside the installation that a target line names, as '/'-joined components ("" for
// the installation folder itself: "\"), or nothing when it could lead elsewhere: "..", a drive
// or ':', a leading '/' (a POSIX absolute path), two leading separators (a network path),
// control characters. Either separator is read.
std::optional<QString> targetSubFolder(const QString& target);

// A name that can only mean a file of the new-update folder and is neither a list (.txt) nor a
// signature (.sig): no separators, no "..", no leading dot, no outer blanks.
bool isUpdateFileName(const QString& name);

// The name of an update list on the server or in an update folder: a bare name ending ".txt".
bool isListFileName(const QString& name);

// The installation folder + target folder + file name, when the target names a folder inside the
// installation and the file name is an update file's; "" otherwise.
QString installTargetPath(const QString& installFolder, const QString& target, const QString& file);

// What the installer DownLoad takes for a program file: on Windows the "*.exe" files, elsewhere
// the files with an execute bit.
bool isProgramFile(const QFileInfo& info);

// The installer's own name and the update program's own name, in any letter case.
bool isInstallerName(const QString& name);
bool isUpdateProgramName(const QString& name);

}  // namespace qbt::updater
