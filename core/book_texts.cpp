/*
 * Turns a package's BookTexts into the indented JSON of its texts file and back. writeBookTexts
 * serializes through bookTextsJson and hands the bytes to QSaveFile. readBookTexts reverses the
 * same key mapping, so a key renamed in one function must be renamed in the other. It skips a
 * leading UTF-8 byte-order mark and gives nullopt for a file that is too large, unreadable, not a
 * JSON object, or of another format number.
 */
#include "book_texts.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

namespace qbt {

namespace {
// Written into every file and required on read: a missing "format" reads as 0, so such a file
// gives nullopt just as a different number does.
constexpr int kFormat = 1;
// A package is the teacher's own, but a file of this size is no page list.
constexpr qint64 kLargestFile = 64LL * 1024 * 1024;
}  // namespace

QByteArray bookTextsJson(const BookTexts& book) {
    QJsonArray pages;
    for (const PackagePage& page : book.pages)
        pages.append(QJsonObject{{QStringLiteral("number"), page.number},
                                 {QStringLiteral("file"), page.file},
                                 {QStringLiteral("text"), page.texts.text},
                                 {QStringLiteral("description"), page.texts.description},
                                 {QStringLiteral("decorative"), page.texts.decorative},
                                 {QStringLiteral("voice"), page.voice},
                                 {QStringLiteral("voiceSeconds"), page.voiceSeconds}});
    const QJsonObject root{
        {QStringLiteral("format"), kFormat},         {QStringLiteral("title"), book.title},
        {QStringLiteral("creator"), book.creator},   {QStringLiteral("rights"), book.rights},
        {QStringLiteral("language"), book.language}, {QStringLiteral("pages"), pages}};
    return QJsonDocument(root).toJson(QJsonDocument::Indented);
}

Status writeBookTexts(const QString& packageFolder, const BookTexts& book) {
    const QString path = packageFolder + u'/' + QLatin1String(kPageTextsFile);
    QSaveFile file(path);
    // QSaveFile writes to a temporary file and renames it only on commit, so a failed open, write
    // or commit leaves any earlier texts file as it was.
    if (!file.open(QIODevice::WriteOnly) || file.write(bookTextsJson(book)) < 0 || !file.commit())
        return Status::failure(QStringLiteral("無法寫入檔案：") + QDir::toNativeSeparators(path));
    return Status::success();
}

std::optional<BookTexts> readBookTexts(const QString& packageFolder) {
    QFile file(packageFolder + u'/' + QLatin1String(kPageTextsFile));
    // size() of a missing file is 0, so a missing file fails at open(). The size test comes first
    // so that an oversized file is never read into memory.
    if (file.size() > kLargestFile || !file.open(QIODevice::ReadOnly)) return std::nullopt;
    QByteArray bytes = file.readAll();
    // A file saved by another editor may begin with a UTF-8 byte-order mark, which fromJson would
    // not parse.
    if (bytes.startsWith("\xEF\xBB\xBF")) bytes.remove(0, 3);
    const QJsonDocument doc = QJsonDocument::fromJson(bytes);
    const QJsonObject root = doc.object();
    // Text that does not parse gives a null document whose object() is empty, so isObject is the
    // test that rejects it.
    if (!doc.isObject() || root.value(QStringLiteral("format")).toInt() != kFormat)
        return std::nullopt;
    BookTexts book;
    book.title = root.value(QStringLiteral("title")).toString();
    book.creator = root.value(QStringLiteral("creator")).toString();
    book.rights = root.value(QStringLiteral("rights")).toString();
    // A missing or non-string language keeps the BookTexts default, zh-Hant, because toString
    // returns its argument in that case.
    book.language = root.value(QStringLiteral("language")).toString(book.language);
    const QJsonArray pages = root.value(QStringLiteral("pages")).toArray();
    for (const auto& value : pages) {
        const QJsonObject page = value.toObject();
        // Missing or mistyped keys become empty strings, false or 0 instead of failing the read.
        // An array entry that is not an object gives a page made only of such defaults.
        book.pages.push_back({page.value(QStringLiteral("number")).toString(),
                              page.value(QStringLiteral("file")).toString(),
                              {page.value(QStringLiteral("text")).toString(),
                               page.value(QStringLiteral("description")).toString(),
                               page.value(QStringLiteral("decorative")).toBool()},
                              page.value(QStringLiteral("voice")).toString(),
                              page.value(QStringLiteral("voiceSeconds")).toDouble()});
    }
    return book;
}

}  // namespace qbt
