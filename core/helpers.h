#pragma once

#include "clock.h"
#include "result.h"

#include <QString>
#include <QStringList>

namespace qbt {

// SQL text literal: trimmed of spaces, apostrophes doubled, enclosed in apostrophes.
// The only way a value enters an SQL text.
QString sqlValue(const QString& value);

QString dateStamp(const Clock& clock = systemClock());  // "YYYYMMDD"
QString timeStamp(const Clock& clock = systemClock());  // "HHMMSS", 24-hour clock

// Removes leading and trailing space characters (only spaces, as the forms expect).
QString trimText(const QString& value);

// True when an entry of that path exists afterwards; creates missing parents first.
bool ensureFolder(const QString& path);

// Copies every file and sub-folder of source into target (sub-folders first, then files),
// replacing existing files. Stops at the first failure.
Status copyFolderTree(const QString& source, const QString& target);

// Copies one file, replacing an existing target in one step (a symbolic link there is replaced,
// never followed); permissions come along. The target is never seen half-written.
Status copyFile(const QString& from, const QString& to);
// Copies the bytes of one file into a new file that must not exist yet.
Status copyFileBytes(const QString& from, const QString& to);

// Flushes every file written under the folder to the disk.
bool syncFolderTree(const QString& folder);

// Deletes the folder with everything in it. Symbolic links are removed, never followed.
Status deleteFolderTree(const QString& path);

// Writes the UTF-8 byte-order mark and the text, whole or not at all.
Status writeUtf8File(const QString& path, const QString& text);

// "photo.jpg" -> "photot.jpg", "a.b.jpg" -> "a.bt.jpg", "photo" -> "t.photo".
QString thumbFileName(const QString& fileName);

// Upper-case Latin letters and digits, about half of each.
QString randomCode(int length);

// True when the program runs with an administrator account of this machine.
bool isAdministrator();
// The rule behind isAdministrator on POSIX systems: root, or a member of an admin group.
bool isAdministratorAccount(unsigned userId, const QStringList& groupNames);

// The machine's memory in bytes; 0 when it cannot be told.
qint64 physicalMemoryBytes();

// The platform's file name of one of the suite's programs ("QBT_Publish" -> "QBT_Publish.exe"
// on Windows).
QString programFileName(const QString& baseName);

}  // namespace qbt
