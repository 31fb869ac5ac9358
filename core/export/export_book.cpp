/*
 * Reads a package folder into an ExportBook for the writers, and supplies the XML escaping they
 * use. readExportBook reads the page configuration with readBook and the texts with readBookTexts.
 * It takes title, rights, creator and language from the texts, or falls back to the folder name,
 * the configuration's notice and "zh-Hant". It then keeps each page whose picture is a JPEG inside
 * the folder, and attaches a voice only when that voice lies inside the folder and its length can
 * be measured. xmlText drops characters XML cannot hold and escapes the rest, and xmlAttribute
 * also encodes line breaks and tabs.
 */
#include "export_book.h"

#include "book_config.h"
#include "mp3_length.h"
#include "package.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace qbt {

namespace {

// Only the first three bytes are compared with a fixed signature; a file that cannot be opened or
// is shorter counts as not a JPEG.
bool isJpeg(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) && f.read(3) == QByteArray("\xFF\xD8\xFF", 3);
}

// "X製作，著作權來自Y，非營利之用": X.
QString makerOfNotice(const QString& notice) {
    // The check made > 0 gives an empty maker both when the notice lacks the word and when it
    // starts with it.
    const qsizetype made = notice.indexOf(QStringLiteral("製作"));
    return made > 0 ? notice.left(made) : QString();
}

}  // namespace

QString xmlText(const QString& text) {
    QString out;
    // Leaves room for a few escapes beyond the input size; QString grows further when more are
    // needed.
    out.reserve(text.size() + text.size() / 8);
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        const char16_t u = c.unicode();
        // A valid surrogate pair is copied whole, and i skips past its low half.
        if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            out += c;
            out += text[++i];
            continue;
        }
        // Lone surrogates, U+FFFE, U+FFFF and controls other than tab, LF and CR are dropped, not
        // escaped.
        if (c.isSurrogate() || u == 0xFFFE || u == 0xFFFF ||
            (u < 0x20 && u != u'\t' && u != u'\n' && u != u'\r'))
            continue;
        switch (u) {
            case u'&':
                out += QStringLiteral("&amp;");
                break;
            case u'<':
                out += QStringLiteral("&lt;");
                break;
            case u'>':
                out += QStringLiteral("&gt;");
                break;
            case u'"':
                out += QStringLiteral("&quot;");
                break;
            case u'\'':
                out += QStringLiteral("&apos;");
                break;
            default:
                out += c;
        }
    }
    return out;
}

QString xmlAttribute(const QString& text) {
    // The replacements run after xmlText, which keeps tab, LF and CR, e.g. "a\nb" becomes
    // "a&#10;b".
    return xmlText(text)
        .replace(u'\n', QStringLiteral("&#10;"))
        .replace(u'\r', QStringLiteral("&#13;"))
        .replace(u'\t', QStringLiteral("&#9;"));
}

ExportBookResult readExportBook(const QString& packageFolder) {
    ExportBookResult result;
    // The folder is made absolute and clean before it serves as the base for the configuration
    // path and for the liesInside checks.
    const QString folder = QDir::cleanPath(QFileInfo(packageFolder).absoluteFilePath());
    const BookResult read = readBook(folder + QStringLiteral("/content/PageConfig.xml"), folder);
    if (!read.book) {
        result.error = read.error;
        return result;
    }
    const std::optional<BookTexts> texts = readBookTexts(folder);
    ExportBook book;
    book.packageName = QDir(folder).dirName();
    // Each field falls back on its own, so a texts file with a title but no creator still takes
    // the maker from the notice.
    book.title = texts && !texts->title.isEmpty() ? texts->title : packageTitle(folder);
    book.rights = texts && !texts->rights.isEmpty() ? texts->rights : read.book->notice;
    book.creator =
        texts && !texts->creator.isEmpty() ? texts->creator : makerOfNotice(read.book->notice);
    book.language =
        texts && !texts->language.isEmpty() ? texts->language : QStringLiteral("zh-Hant");
    for (const BookPage& page : read.book->pages) {
        // The configuration may name any path: only the package's own JPEG pictures go out.
        if (!liesInside(page.picture, folder) || !QFileInfo(page.picture).isFile() ||
            !isJpeg(page.picture))
            continue;
        // The fields follow ExportPage's order: picture, number, texts, and an empty voice with
        // length 0 until one is measured.
        ExportPage out{page.picture, page.pageNumber, PageText(), QString(), 0};
        // The texts file may name any path and any bytes: only the package's own MP3s are read
        // aloud, for as long as they really play.
        if (!page.voice.isEmpty() && liesInside(page.voice, folder) &&
            QFileInfo(page.voice).isFile()) {
            // A voice whose length cannot be measured is dropped, and the page goes out silent.
            if (const std::optional<qint64> ms = mp3FileMilliseconds(page.voice)) {
                out.voice = page.voice;
                out.voiceMilliseconds = *ms;
            }
        }
        if (texts) {
            const QString file = QFileInfo(page.picture).fileName();
            // A text entry matches on both the file name and the page number; when several entries
            // match, the last one wins.
            for (const PackagePage& p : texts->pages)
                if (p.file == file && p.number == page.pageNumber) out.texts = p.texts;
        }
        book.pages.push_back(out);
    }
    // The package is refused when every page was skipped, whatever the configuration listed.
    if (book.pages.empty()) {
        result.error =
            QStringLiteral("這本電子書沒有可以匯出的頁面：\n") + QDir::toNativeSeparators(folder);
        return result;
    }
    result.book = std::move(book);
    return result;
}

}  // namespace qbt
