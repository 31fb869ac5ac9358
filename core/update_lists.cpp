/*
 * Checks update lists and the names they contain. parseList decodes a list's UTF-8 text into its
 * three lines; targetSubFolder and the name checks reject anything that could lead outside the
 * installation or be confused with a list or signature; installTargetPath joins their results into
 * the final path. The remaining functions classify program files and the installer's and update
 * program's own names.
 */
#include "update_lists.h"

#include "helpers.h"

#include <QDir>
#include <QStringDecoder>
#include <QStringList>

namespace qbt::updater {

namespace {

bool hasControlCharacter(const QString& text) {
    for (const QChar c : text)
        if (c.unicode() < 0x20 || c.unicode() == 0x7F) return true;
    return false;
}

bool isSeparator(QChar c) {
    return c == u'\\' || c == u'/';
}

bool isNameOf(const QString& name, const QString& baseName) {
    const QString upper = name.toUpper();
    // Example: "update.exe" and "UPDATE" match "Update"; "Update.exe.exe" does not.
    return upper == baseName.toUpper() || upper == baseName.toUpper() + QStringLiteral(".EXE");
}

}  // namespace

std::optional<ListEntry> parseList(const QByteArray& bytes) {
    QByteArray data = bytes;
    // A UTF-8 byte order mark is dropped before decoding.
    if (data.startsWith("\xEF\xBB\xBF")) data.remove(0, 3);
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder.decode(data);
    // Any invalid UTF-8 rejects the whole list.
    if (decoder.hasError()) return std::nullopt;
    QStringList lines = text.split(u'\n');
    for (QString& line : lines) {
        if (line.endsWith(u'\r')) line.chop(1);
        line = trimText(line);
    }
    // Blank lines after the third, as a line terminator or an editor leaves them, do not count.
    while (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
    // A blank line among the first three rejects the list, even though trailing blanks were
    // dropped.
    if (lines.size() != 3 || lines.contains(QString())) return std::nullopt;
    return ListEntry{lines.at(0), lines.at(1), lines.at(2)};
}

std::optional<QString> targetSubFolder(const QString& target) {
    // ".." is refused anywhere, even inside a name such as "a..b"; a single leading backslash is
    // allowed and means the installation folder.
    if (target.isEmpty() || target.size() > 1024 || hasControlCharacter(target) ||
        target.contains(QStringLiteral("..")) || target.contains(u':') || target.startsWith(u'/') ||
        (target.size() >= 2 && isSeparator(target.at(0)) && isSeparator(target.at(1))))
        return std::nullopt;
    QStringList parts;
    QString part;
    // The added separator flushes the last component. Example: "\bin\.\tools\" yields "bin/tools",
    // and "\" yields "".
    for (const QChar c : target + u'/') {
        if (!isSeparator(c)) {
            part += c;
            continue;
        }
        if (!part.isEmpty() && part != u".") parts.append(part);
        part.clear();
    }
    return parts.join(u'/');
}

bool isUpdateFileName(const QString& name) {
    return !name.isEmpty() && name.toUtf8().size() <= 251 && trimText(name) == name &&
           !name.startsWith(u'.') && !name.contains(QStringLiteral("..")) && !name.contains(u'/') &&
           !name.contains(u'\\') && !name.contains(u':') && !hasControlCharacter(name) &&
           !name.endsWith(QStringLiteral(".txt"), Qt::CaseInsensitive) &&
           !name.endsWith(QStringLiteral(".sig"), Qt::CaseInsensitive);
}

bool isListFileName(const QString& name) {
    return !name.isEmpty() && name.toUtf8().size() <= 255 && !name.startsWith(u'.') &&
           !name.contains(QStringLiteral("..")) && !name.contains(u'/') && !name.contains(u'\\') &&
           !name.contains(u':') && !hasControlCharacter(name) &&
           name.endsWith(QStringLiteral(".txt"), Qt::CaseInsensitive);
}

QString installTargetPath(const QString& installFolder, const QString& target,
                          const QString& file) {
    const auto sub = targetSubFolder(target);
    if (!sub || !isUpdateFileName(file)) return {};
    QString root = QDir::fromNativeSeparators(installFolder);
    while (root.size() > 1 && root.endsWith(u'/')) root.chop(1);
    return root + u'/' + (sub->isEmpty() ? QString() : *sub + u'/') + file;
}

bool isProgramFile(const QFileInfo& info) {
    if (!info.isFile()) return false;
#ifdef Q_OS_WIN
    return info.suffix().compare(QStringLiteral("exe"), Qt::CaseInsensitive) == 0;
#else
    // Any one execute bit makes the file a program.
    return info.permissions() & (QFileDevice::ExeOwner | QFileDevice::ExeUser |
                                 QFileDevice::ExeGroup | QFileDevice::ExeOther);
#endif
}

bool isInstallerName(const QString& name) {
    return isNameOf(name, QStringLiteral("DownLoad"));
}

bool isUpdateProgramName(const QString& name) {
    return isNameOf(name, QStringLiteral("Update"));
}

}  // namespace qbt::updater
