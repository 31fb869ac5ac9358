/*
 * Turns a package's page configuration into a Book. readBook streams the XML, resolving each path
 * against the base folder, and then attaches texts and voices, either from the package's text data
 * matched by page number and picture name or from voice files beside the pictures. The rest derive
 * the configuration file and a shown title from a program folder, and read a preview hand-off
 * file.
 */
#include "book_config.h"

#include "book_texts.h"
#include "package.h"
#include "page_voices.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QXmlStreamReader>

namespace qbt {

// Backslashes become slashes before the absolute test, and blank text gives a null string; for
// example " img\p1.jpg " with base /b gives /b/img/p1.jpg.
QString bookPath(const QString& text, const QString& baseFolder) {
    QString path = text.trimmed();
    path.replace(u'\\', u'/');
    if (path.isEmpty()) return QString();
    if (QDir::isAbsolutePath(path)) return QDir::cleanPath(path);
    return QDir::cleanPath(baseFolder + u'/' + path);
}

namespace {

QString brokenConfig(const QString& configFile, const QString& why) {
    return QStringLiteral("電子書的頁面設定檔有誤，無法開啟。\n") +
           QDir::toNativeSeparators(configFile) + QStringLiteral("\n") + why;
}

}  // namespace

BookResult readBook(const QString& configFile, const QString& baseFolder) {
    BookResult result;
    QFile file(configFile);
    if (!QFileInfo(configFile).isFile() || !file.open(QIODevice::ReadOnly)) {
        result.error =
            QStringLiteral("找不到電子書的頁面設定檔：\n") + QDir::toNativeSeparators(configFile);
        return result;
    }
    // A configuration is a few hundred bytes a page; anything far larger is not one.
    constexpr qint64 kLargest = 64LL * 1024 * 1024;
    if (file.size() > kLargest) {
        result.error = brokenConfig(configFile, QStringLiteral("檔案太大。"));
        return result;
    }
    QXmlStreamReader xml(&file);
    Book book;
    bool sawContent = false;
    // Set to the newest page at each page start tag and cleared at its end tag, so url, mini,
    // pagename and pageNumber outside a page are ignored.
    BookPage* page = nullptr;
    while (!xml.atEnd()) {
        xml.readNext();
        if (!xml.isStartElement()) {
            if (xml.isEndElement() && xml.name() == u"page") page = nullptr;
            continue;
        }
        const auto name = xml.name();
        // The first start element must be content; any other stops the parse with an error that
        // reports the reader's line and column.
        if (!sawContent) {
            if (name != u"content") {
                xml.raiseError(QStringLiteral("第一個元素不是 content。"));
                break;
            }
            sawContent = true;
            book.notice = xml.attributes().value(QStringLiteral("word")).toString();
            book.soundFile = bookPath(
                xml.attributes().value(QStringLiteral("pageFlipSound")).toString(), baseFolder);
        } else if (name == u"cover") {
            book.coverFile = bookPath(xml.readElementText(), baseFolder);
        } else if (name == u"page") {
            book.pages.emplace_back();
            page = &book.pages.back();
        } else if (page && name == u"url") {
            page->picture = bookPath(xml.readElementText(), baseFolder);
        } else if (page && name == u"mini") {
            page->thumbnail = bookPath(xml.readElementText(), baseFolder);
        } else if (page && name == u"pagename") {
            page->pageName = xml.readElementText();
        } else if (page && name == u"pageNumber") {
            page->pageNumber = xml.readElementText().trimmed();
        }
    }
    // A file with no start element leaves no reader error but no content either, and is reported
    // as empty.
    if (xml.hasError() || !sawContent) {
        const QString why = xml.hasError() ? QStringLiteral("第 %1 行第 %2 字：%3")
                                                 .arg(xml.lineNumber())
                                                 .arg(xml.columnNumber())
                                                 .arg(xml.errorString())
                                           : QStringLiteral("檔案是空的。");
        result.error = brokenConfig(configFile, why);
        return result;
    }
    // A page without a picture still shows, as a placeholder with its name.
    for (BookPage& p : book.pages)
        if (p.pageName.isEmpty()) p.pageName = QFileInfo(p.picture).fileName();
    if (const std::optional<BookTexts> texts = readBookTexts(baseFolder)) {
        QHash<QString, const PackagePage*> byPage;
        // Keys join page number and picture file name, for example 3/p003.jpg; a later package
        // page with the same key replaces an earlier one.
        for (const PackagePage& p : texts->pages) byPage.insert(p.number + u'/' + p.file, &p);
        for (BookPage& p : book.pages) {
            const PackagePage* found =
                byPage.value(p.pageNumber + u'/' + QFileInfo(p.picture).fileName());
            if (!found) continue;
            p.texts = found->texts;
            // A voice is played only from inside the package.
            const QString voice = QDir::cleanPath(baseFolder + u'/' + found->voice);
            // The emptiness check matters because an empty voice would clean to the base folder
            // itself.
            if (!found->voice.isEmpty() && liesInside(voice, baseFolder) &&
                QFileInfo(voice).isFile())
                p.voice = voice;
        }
    } else {
        // Without package texts, a page gets the voice named by voiceFileName only if that file
        // exists in the picture's folder; a page without a picture gets none.
        for (BookPage& p : book.pages) {
            const QFileInfo picture(p.picture);
            const QString voice = picture.dir().filePath(voiceFileName(picture.fileName()));
            if (!picture.fileName().isEmpty() && QFileInfo(voice).isFile()) p.voice = voice;
        }
    }
    result.book = std::move(book);
    return result;
}

QString packageConfigFile(const QString& programFolder) {
    return QDir::cleanPath(programFolder + QStringLiteral("/content/PageConfig.xml"));
}

QString packageTitle(const QString& programFolder) {
    // cleanPath drops a trailing slash so that dirName gives the last folder. One trailing
    // parenthesised group is removed, so Math Book (2A) shows as Math Book, while a name that is
    // only such a group is kept whole.
    QString name = QDir(QDir::cleanPath(programFolder)).dirName();
    static const QRegularExpression key(QStringLiteral("\\([^()]*\\)$"));
    const QString shown = QString(name).remove(key).trimmed();
    return shown.isEmpty() ? name : shown;
}

PreviewResult readPreviewRequest(const QString& installFolder, const QString& argumentText) {
    PreviewResult result;
    const QString text = argumentText.trimmed();
    const qsizetype comma = text.lastIndexOf(u',');
    const QString name = comma < 0 ? QString() : text.mid(comma + 1).trimmed();
    static const QRegularExpression handOffName(QStringLiteral("^[0-9A-Z]{20}$"));
    // The name after the last comma must be exactly 20 digits or capital letters, so it has no
    // separators and is opened directly in installFolder; no comma, or one at the start, is
    // rejected.
    if (comma <= 0 || !handOffName.match(name).hasMatch()) {
        result.error = QStringLiteral("系統參數錯誤！請勿直接執行此程式。");
        return result;
    }
    QFile file(installFolder + u'/' + name);
    if (!file.open(QIODevice::ReadOnly)) {
        result.error = QStringLiteral("找不到預覽資料，請回到電子書系統重新預覽。");
        return result;
    }
    const QStringList lines = QString::fromUtf8(file.read(64 * 1024)).split(QStringLiteral("\r\n"));
    if (lines.size() < 2 || lines[1].trimmed().isEmpty()) {
        result.error = QStringLiteral("預覽資料不完整，請回到電子書系統重新預覽。");
        return result;
    }
    result.request = PreviewRequest{lines[0], QDir::fromNativeSeparators(lines[1].trimmed())};
    return result;
}

}  // namespace qbt
