/*
 * Builds a fixed-layout EPUB 3 archive from an ExportBook. Page i, counted from 1, becomes
 * page-NNNN.xhtml with images/page-NNNN.jpg; a narrated page also gets smil/page-NNNN.smil and
 * audio/page-NNNN.mp3. The page, overlay, navigation and package documents all use the same
 * index-to-name helpers, so their links agree. writeEpub builds every document in memory, adds
 * them with the pictures and voices to a zip under a ".part" name, closes it and renames it over
 * the target. accessibilityOf tallies the pages once, and packageDocument and summary turn those
 * tallies into metadata.
 */
#include "epub_writer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QUuid>

#include <zip.h>

#include <deque>
#include <memory>

namespace qbt {

namespace {

// %1 takes the escaped language twice (xml:lang and lang) and %2 the title; callers pass text
// already escaped, because arg does no escaping.
const QString kHead = QStringLiteral(
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE html>\n"
    "<html xmlns=\"http://www.w3.org/1999/xhtml\" xmlns:epub=\"http://www.idpf.org/2007/ops\" "
    "xml:lang=\"%1\" lang=\"%1\">\n<head>\n<meta charset=\"utf-8\"/>\n<title>%2</title>\n");

// Each page is the fixed 2048 × 1500 viewport that pageDocument and coverDocument declare. The
// picture covers it, and the text, title and maker sit on dark bands at its foot or head.
// nav[hidden] keeps the page list out of view.
const char* const kStyle =
    "html, body { margin: 0; padding: 0; width: 2048px; height: 1500px; overflow: hidden; "
    "background: #000; }\n"
    ".picture { position: absolute; left: 0; top: 0; width: 2048px; height: 1500px; }\n"
    ".text { position: absolute; left: 0; right: 0; bottom: 0; margin: 0; padding: 28px 72px; "
    "background: rgba(0, 0, 0, 0.78); color: #fff; font-size: 56px; line-height: 1.45; "
    "font-family: \"Noto Sans CJK TC\", \"Noto Sans TC\", sans-serif; }\n"
    ".title { position: absolute; left: 0; right: 0; top: 0; margin: 0; padding: 48px 72px; "
    "background: rgba(0, 0, 0, 0.7); color: #fff; font-size: 96px; "
    "font-family: \"Noto Sans CJK TC\", \"Noto Sans TC\", sans-serif; }\n"
    ".maker { position: absolute; left: 0; right: 0; bottom: 0; margin: 0; padding: 28px 72px; "
    "background: rgba(0, 0, 0, 0.7); color: #fff; font-size: 48px; "
    "font-family: \"Noto Sans CJK TC\", \"Noto Sans TC\", sans-serif; }\n"
    "nav[hidden] { display: none; }\n";

// What a reading system marks while it reads a page aloud.
const char* const kActiveClass = "-epub-media-overlay-active";
// Added to book.css only when some page is narrated, as writeEpub decides; a picture being read
// gets an inset outline and text a colour change.
const char* const kActiveStyle =
    ".-epub-media-overlay-active { color: #ffe066; }\n"
    "img.-epub-media-overlay-active { outline: 12px solid #ffe066; outline-offset: -12px; }\n";

// Padded to at least four digits, e.g. 7 gives page-0007.xhtml; the other name helpers pad the
// same way.
QString pageName(int i) {
    return QStringLiteral("page-%1.xhtml").arg(i, 4, 10, QLatin1Char('0'));
}
QString imageName(int i) {
    return QStringLiteral("images/page-%1.jpg").arg(i, 4, 10, QLatin1Char('0'));
}
QString audioName(int i) {
    return QStringLiteral("audio/page-%1.mp3").arg(i, 4, 10, QLatin1Char('0'));
}
QString overlayName(int i) {
    return QStringLiteral("smil/page-%1.smil").arg(i, 4, 10, QLatin1Char('0'));
}

bool hasText(const ExportPage& page) {
    return !page.texts.text.trimmed().isEmpty();
}
// A voice counts only with a positive length, because the overlay's clipEnd and the media:duration
// values are taken from it.
bool narrated(const ExportPage& page) {
    return !page.voice.isEmpty() && page.voiceMilliseconds > 0;
}
// The element a page's overlay reads along: its text, or its picture when it has none.
QString readAlongId(const ExportPage& page) {
    // These ids must match the ones that pageDocument gives through its id lambda, or the
    // overlay's text src would point at no element.
    return hasText(page) ? QStringLiteral("page-text") : QStringLiteral("page-picture");
}

// A SMIL clock value, H:MM:SS.fff.
QString clockValue(qint64 ms) {
    // The hours are neither padded nor capped, e.g. 3723456 ms gives 1:02:03.456.
    return QStringLiteral("%1:%2:%3.%4")
        .arg(ms / 3600000)
        .arg(ms / 60000 % 60, 2, 10, QLatin1Char('0'))
        .arg(ms / 1000 % 60, 2, 10, QLatin1Char('0'))
        .arg(ms % 1000, 3, 10, QLatin1Char('0'));
}

// Line breaks of a page text become <br/>.
QString textLines(const QString& text) {
    QString t = text;
    // CRLF is replaced first and a lone CR after it, so "a\r\nb" gives one break, not two.
    t.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(u'\r', u'\n');
    // Escaping comes before the replacement, so the inserted <br/> is not escaped itself; xmlText
    // keeps the line feeds this needs.
    return xmlText(t).replace(u'\n', QStringLiteral("<br/>"));
}

// The number a reader is shown in the page list: without the leading zeros of the file.
QString shownNumber(const QString& number) {
    // For example "01" is shown as 1, and a number that does not parse, such as "A1", is shown as
    // given.
    bool ok = false;
    const qlonglong n = number.toLongLong(&ok);
    return ok ? QString::number(n) : number;
}

QString pageDocument(const ExportBook& book, const ExportPage& page, int i) {
    const QString lang = xmlText(book.language);
    // The page title is the book title followed by its shown page number, e.g. "…：第 3 頁".
    QString doc = kHead.arg(lang, xmlText(book.title) + QStringLiteral("：第 ") +
                                      shownNumber(page.number) + QStringLiteral(" 頁"));
    doc += QStringLiteral(
        "<meta name=\"viewport\" content=\"width=2048, height=1500\"/>\n"
        "<link rel=\"stylesheet\" type=\"text/css\" href=\"book.css\"/>\n</head>\n<body>\n");
    // A decorative picture gets an empty alt, whatever description it has, so a reader skips it.
    const QString alt = page.texts.decorative ? QString() : page.texts.description;
    // Only the element a narration reads along gets an id: other pages stay as they were.
    const auto id = [&](const QString& which) {
        // An id is given only when the page is narrated and this element is the one readAlongId
        // names.
        return narrated(page) && readAlongId(page) == which
                   ? QStringLiteral(" id=\"") + which + u'"'
                   : QString();
    };
    doc += QStringLiteral("<img class=\"picture\"") + id(QStringLiteral("page-picture")) +
           QStringLiteral(" src=\"") + imageName(i) + QStringLiteral("\" alt=\"") +
           xmlAttribute(alt) + QStringLiteral("\"/>\n");
    // A page whose text is only blanks gets no paragraph, the same test readAlongId uses, so its
    // overlay points at the picture instead.
    if (hasText(page))
        doc += QStringLiteral("<p class=\"text\"") + id(QStringLiteral("page-text")) + u'>' +
               textLines(page.texts.text) + QStringLiteral("</p>\n");
    doc += QStringLiteral("</body>\n</html>\n");
    return doc;
}

// The page's media overlay: its voice from start to end, along its text (or its picture).
QString overlayDocument(const ExportPage& page, int i) {
    // clipEnd is written in seconds with three decimals, e.g. 61234 ms gives "61.234s", the same
    // milliseconds that media:duration states.
    const qint64 ms = page.voiceMilliseconds;
    return QStringLiteral(
               "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
               "<smil xmlns=\"http://www.w3.org/ns/SMIL\" "
               "xmlns:epub=\"http://www.idpf.org/2007/ops\" version=\"3.0\">\n"
               "<body>\n<par id=\"read-aloud\">\n<text src=\"../") +
           pageName(i) + u'#' + readAlongId(page) + QStringLiteral("\"/>\n<audio src=\"../") +
           audioName(i) +
           QStringLiteral("\" clipBegin=\"0s\" clipEnd=\"%1.%2s\"/>\n")
               .arg(ms / 1000)
               .arg(ms % 1000, 3, 10, QLatin1Char('0')) +
           QStringLiteral("</par>\n</body>\n</smil>\n");
}

// The cover uses images/page-0001.jpg, which is always present because writeEpub refuses a book
// without pages; the picture gets an empty alt because the title and maker are the cover's words.
QString coverDocument(const ExportBook& book) {
    const QString lang = xmlText(book.language);
    QString doc = kHead.arg(lang, xmlText(book.title));
    doc += QStringLiteral(
        "<meta name=\"viewport\" content=\"width=2048, height=1500\"/>\n"
        "<link rel=\"stylesheet\" type=\"text/css\" href=\"book.css\"/>\n</head>\n<body>\n");
    // The first picture behind the title; the title and the maker are the cover's words.
    doc += QStringLiteral("<img class=\"picture\" src=\"") + imageName(1) +
           QStringLiteral("\" alt=\"\"/>\n<h1 class=\"title\">") + xmlText(book.title) +
           QStringLiteral("</h1>\n");
    if (!book.creator.isEmpty())
        doc += QStringLiteral("<p class=\"maker\">") + xmlText(book.creator) +
               QStringLiteral("</p>\n");
    doc += QStringLiteral("</body>\n</html>\n");
    return doc;
}

// Builds both lists in one pass: the table of contents gets the cover and a "第 N 頁" entry per
// page, while the page list gets the bare numbers, collected in pages and added after the table of
// contents closes.
QString navDocument(const ExportBook& book) {
    QString doc = kHead.arg(xmlText(book.language), xmlText(book.title));
    doc += QStringLiteral(
        "</head>\n<body>\n<nav epub:type=\"toc\" id=\"toc\">\n<h1>目錄</h1>\n<ol>\n"
        "<li><a href=\"cover.xhtml\">封面</a></li>\n");
    QString pages;
    for (int i = 1; i <= static_cast<int>(book.pages.size()); ++i) {
        const QString number = xmlText(shownNumber(book.pages[static_cast<size_t>(i - 1)].number));
        doc += QStringLiteral("<li><a href=\"") + pageName(i) + QStringLiteral("\">第 ") + number +
               QStringLiteral(" 頁</a></li>\n");
        pages += QStringLiteral("<li><a href=\"") + pageName(i) + QStringLiteral("\">") + number +
                 QStringLiteral("</a></li>\n");
    }
    doc += QStringLiteral(
               "</ol>\n</nav>\n<nav epub:type=\"page-list\" id=\"page-list\" "
               "hidden=\"hidden\">\n<h1>頁碼</h1>\n<ol>\n") +
           pages + QStringLiteral("</ol>\n</nav>\n</body>\n</html>\n");
    return doc;
}

// Tallies gathered once by accessibilityOf and read by summary and packageDocument.
// everyPictureDescribed starts true, so it stays true when every picture is either decorative or
// described, and also for a book without pages.
struct Accessibility {
    bool anyText = false;
    bool everyPictureDescribed = true;  // every picture that is not decorative
    int described = 0, decorative = 0, withText = 0;
    int narrated = 0;
    qint64 narrationMs = 0;
};

Accessibility accessibilityOf(const ExportBook& book) {
    Accessibility a;
    for (const ExportPage& p : book.pages) {
        const bool text = hasText(p);
        a.anyText = a.anyText || text;
        a.withText += text;
        if (narrated(p)) {
            ++a.narrated;
            a.narrationMs += p.voiceMilliseconds;
        }
        // A decorative mark wins over any description, and a description of only blanks counts as
        // missing.
        if (p.texts.decorative) {
            ++a.decorative;
        } else if (!p.texts.description.trimmed().isEmpty()) {
            ++a.described;
        } else {
            a.everyPictureDescribed = false;
        }
    }
    return a;
}

// Each sentence is chosen by the tallies. For example, 10 pages with 3 narrated, 4 with text, and
// every picture described, 2 of them decorative, give the page count, the narration sentence with
// 3, the text sentence with 4, and the described sentence with 2.
QString summary(const ExportBook& book, const Accessibility& a) {
    const int n = static_cast<int>(book.pages.size());
    QString s = QStringLiteral("這本書共 %1 頁，每頁一張照片。").arg(n);
    if (a.narrated > 0)
        s += QStringLiteral("其中 %1 頁有老師的朗讀，朗讀時會標示正在唸的文字或照片。")
                 .arg(a.narrated);
    if (a.withText > 0)
        s += QStringLiteral("%1 頁有文字，以文字呈現，可以放大或朗讀。").arg(a.withText);
    if (a.everyPictureDescribed)
        s += QStringLiteral("每張照片都有圖片描述（裝飾用的照片 %1 張，不需描述）。")
                 .arg(a.decorative);
    else
        s += QStringLiteral("有 %1 張照片有圖片描述，其餘照片沒有描述。").arg(a.described);
    s += QStringLiteral("書中有目錄與頁碼清單；沒有閃爍、聲音或動作的危險。");
    return s;
}

QString packageDocument(const ExportBook& book, const QDateTime& modified) {
    const Accessibility a = accessibilityOf(book);
    // A name-based UUID from the package name and the title, so exporting the same book again
    // gives the same identifier, and changing either gives a new one.
    const QUuid id =
        QUuid::createUuidV5(QUuid(QStringLiteral("{6b1f2a52-5d0e-4c3b-9a51-7c2f4e8d9b10}")),
                            book.packageName + u'/' + book.title);
    const QString lang = xmlText(book.language);
    QString opf = QStringLiteral(
                      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                      "<package xmlns=\"http://www.idpf.org/2007/opf\" version=\"3.0\" "
                      "unique-identifier=\"book-id\" xml:lang=\"%1\">\n"
                      "<metadata xmlns:dc=\"http://purl.org/dc/elements/1.1/\">\n")
                      .arg(lang);
    opf += QStringLiteral("<dc:identifier id=\"book-id\">urn:uuid:") +
           id.toString(QUuid::WithoutBraces) + QStringLiteral("</dc:identifier>\n");
    opf += QStringLiteral("<dc:title>") + xmlText(book.title) + QStringLiteral("</dc:title>\n");
    opf += QStringLiteral("<dc:language>") + lang + QStringLiteral("</dc:language>\n");
    if (!book.creator.isEmpty())
        opf += QStringLiteral("<dc:creator>") + xmlText(book.creator) +
               QStringLiteral("</dc:creator>\n");
    if (!book.rights.isEmpty())
        opf +=
            QStringLiteral("<dc:rights>") + xmlText(book.rights) + QStringLiteral("</dc:rights>\n");
    const auto meta = [&opf](const QString& property, const QString& value) {
        opf += QStringLiteral("<meta property=\"") + property + QStringLiteral("\">") +
               xmlText(value) + QStringLiteral("</meta>\n");
    };
    // The time is converted to UTC and written to the second with a trailing Z, whatever zone the
    // caller's value is in.
    meta(QStringLiteral("dcterms:modified"),
         modified.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ssZ")));
    meta(QStringLiteral("rendition:layout"), QStringLiteral("pre-paginated"));
    meta(QStringLiteral("rendition:spread"), QStringLiteral("none"));
    // Each access mode is its own meta element, so a narrated book with text lists visual, textual
    // and auditory.
    meta(QStringLiteral("schema:accessMode"), QStringLiteral("visual"));
    if (a.anyText) meta(QStringLiteral("schema:accessMode"), QStringLiteral("textual"));
    if (a.narrated > 0) meta(QStringLiteral("schema:accessMode"), QStringLiteral("auditory"));
    // The pictures carry the book; text alone suffices only when every picture is described.
    meta(QStringLiteral("schema:accessModeSufficient"), QStringLiteral("visual"));
    if (a.everyPictureDescribed)
        meta(QStringLiteral("schema:accessModeSufficient"), QStringLiteral("textual"));
    if (a.everyPictureDescribed)
        meta(QStringLiteral("schema:accessibilityFeature"), QStringLiteral("alternativeText"));
    meta(QStringLiteral("schema:accessibilityFeature"), QStringLiteral("tableOfContents"));
    meta(QStringLiteral("schema:accessibilityFeature"), QStringLiteral("pageNavigation"));
    if (a.narrated > 0)
        meta(QStringLiteral("schema:accessibilityFeature"),
             QStringLiteral("synchronizedAudioText"));
    meta(QStringLiteral("schema:accessibilityHazard"), QStringLiteral("none"));
    meta(QStringLiteral("schema:accessibilitySummary"), summary(book, a));
    // A fixed layout cannot reflow (a criterion of level AA): level A is what such a book can
    // meet, and only when no picture lacks its description.
    if (a.everyPictureDescribed) {
        meta(QStringLiteral("dcterms:conformsTo"),
             QStringLiteral("EPUB Accessibility 1.1 - WCAG 2.1 Level A"));
        // Certification is claimed in the maker's name only when there is a maker.
        if (!book.creator.isEmpty()) meta(QStringLiteral("a11y:certifiedBy"), book.creator);
    }
    if (a.narrated > 0) {
        // The total is the sum of the overlays, each rounded to the millisecond as written.
        for (int i = 1; i <= static_cast<int>(book.pages.size()); ++i) {
            const ExportPage& page = book.pages[static_cast<size_t>(i - 1)];
            if (!narrated(page)) continue;
            // The refines target "#overlay-NNNN" must match the overlay item ids that the manifest
            // loop below writes with the same padding.
            opf += QStringLiteral("<meta property=\"media:duration\" refines=\"#overlay-%1\">")
                       .arg(i, 4, 10, QLatin1Char('0')) +
                   clockValue(page.voiceMilliseconds) + QStringLiteral("</meta>\n");
        }
        meta(QStringLiteral("media:duration"), clockValue(a.narrationMs));
        meta(QStringLiteral("media:active-class"), QString::fromLatin1(kActiveClass));
    }
    // The navigation document, the style sheet and the cover come first and are fixed; the pages'
    // items follow in page order.
    opf += QStringLiteral(
        "</metadata>\n<manifest>\n"
        "<item id=\"nav\" href=\"nav.xhtml\" media-type=\"application/xhtml+xml\" "
        "properties=\"nav\"/>\n"
        "<item id=\"style\" href=\"book.css\" media-type=\"text/css\"/>\n"
        "<item id=\"cover\" href=\"cover.xhtml\" "
        "media-type=\"application/xhtml+xml\"/>\n");
    // The cover opens the spine, and the pages follow in the book's order.
    QString spine = QStringLiteral("<itemref idref=\"cover\"/>\n");
    for (int i = 1; i <= static_cast<int>(book.pages.size()); ++i) {
        const QString n = QStringLiteral("%1").arg(i, 4, 10, QLatin1Char('0'));
        const bool voice = narrated(book.pages[static_cast<size_t>(i - 1)]);
        opf += QStringLiteral("<item id=\"page-") + n + QStringLiteral("\" href=\"") + pageName(i) +
               QStringLiteral("\" media-type=\"application/xhtml+xml\"") +
               (voice ? QStringLiteral(" media-overlay=\"overlay-") + n + u'"' : QString()) +
               QStringLiteral("/>\n");
        if (voice)
            opf += QStringLiteral("<item id=\"overlay-") + n + QStringLiteral("\" href=\"") +
                   overlayName(i) +
                   QStringLiteral("\" media-type=\"application/smil+xml\"/>\n<item id=\"audio-") +
                   n + QStringLiteral("\" href=\"") + audioName(i) +
                   QStringLiteral("\" media-type=\"audio/mpeg\"/>\n");
        opf += QStringLiteral("<item id=\"image-") + n + QStringLiteral("\" href=\"") +
               imageName(i) + QStringLiteral("\" media-type=\"image/jpeg\"") +
               (i == 1 ? QStringLiteral(" properties=\"cover-image\"") : QString()) +
               QStringLiteral("/>\n");
        spine += QStringLiteral("<itemref idref=\"page-") + n + QStringLiteral("\"/>\n");
    }
    opf +=
        QStringLiteral("</manifest>\n<spine>\n") + spine + QStringLiteral("</spine>\n</package>\n");
    return opf;
}

// Drops an archive that was never closed, so every early return in writeEpub leaves no archive
// written.
struct Discard {
    void operator()(zip_t* z) const { zip_discard(z); }
};

}  // namespace

Status writeEpub(const ExportBook& book, const QString& outFile, const QDateTime& modified) {
    const QString partial = outFile + QStringLiteral(".part");
    // failed removes the partial file before reporting, so no error path leaves a ".part" file
    // behind.
    const auto failed = [&](const QString& why) {
        QFile::remove(partial);
        return Status::failure(QStringLiteral("無法寫入 EPUB 檔案：") +
                               QDir::toNativeSeparators(outFile) + u'\n' + why);
    };
    // An empty book is refused before any file is opened.
    if (book.pages.empty()) return failed(QStringLiteral("沒有頁面。"));
    // A leftover ".part" would make the ZIP_EXCL open below fail.
    QFile::remove(partial);
    int error = 0;
    std::unique_ptr<zip_t, Discard> zip(
        zip_open(QFile::encodeName(partial).constData(), ZIP_CREATE | ZIP_EXCL, &error));
    if (!zip) return failed(QStringLiteral("無法建立檔案。"));

    // The archive reads its buffers when it is closed: they live until then.
    std::deque<QByteArray> buffers;
    // The bytes are taken by value and moved into a deque, whose elements keep their addresses
    // while more are pushed, so each buffer source points at live data until zip_close.
    const auto add = [&](const char* name, QByteArray bytes, bool store) {
        buffers.push_back(std::move(bytes));
        zip_source_t* source =
            zip_source_buffer(zip.get(), buffers.back().constData(),
                              static_cast<zip_uint64_t>(buffers.back().size()), 0);
        // When the source cannot be made, nothing has been handed to the archive and nothing needs
        // freeing.
        if (!source) return false;
        const zip_int64_t index = zip_file_add(zip.get(), name, source, ZIP_FL_ENC_UTF_8);
        if (index < 0) {
            zip_source_free(source);
            return false;
        }
        return zip_set_file_compression(zip.get(), static_cast<zip_uint64_t>(index),
                                        store ? ZIP_CM_STORE : ZIP_CM_DEFLATE, 0) == 0;
    };
    // Pictures and voices go in as they are: a JPEG or an MP3 does not shrink any further.
    const auto addFile = [&](const QString& name, const QString& path) {
        zip_source_t* source =
            zip_source_file(zip.get(), QFile::encodeName(path).constData(), 0, -1);
        const zip_int64_t index =
            source ? zip_file_add(zip.get(), name.toUtf8().constData(), source, ZIP_FL_ENC_UTF_8)
                   : -1;
        // A source the archive did not take is freed here; on success the archive owns it.
        if (index < 0) {
            if (source) zip_source_free(source);
            return false;
        }
        return zip_set_file_compression(zip.get(), static_cast<zip_uint64_t>(index), ZIP_CM_STORE,
                                        0) == 0;
    };
    bool anyVoice = false;
    // The active-class style goes into book.css only under the same condition on which
    // packageDocument writes media:active-class.
    for (const ExportPage& page : book.pages) anyVoice = anyVoice || narrated(page);
    const QByteArray style = QByteArray(kStyle) + (anyVoice ? kActiveStyle : "");
    // The container names EPUB/package.opf, the exact entry name added below.
    const QByteArray container =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<container version=\"1.0\" xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\">\n"
        "<rootfiles>\n<rootfile full-path=\"EPUB/package.opf\" "
        "media-type=\"application/oebps-package+xml\"/>\n</rootfiles>\n</container>\n";
    // The media type comes first and uncompressed, so that a reader can tell the file by it.
    bool ok = add("mimetype", "application/epub+zip", true) &&
              add("META-INF/container.xml", container, false) &&
              add("EPUB/package.opf", packageDocument(book, modified).toUtf8(), false) &&
              add("EPUB/nav.xhtml", navDocument(book).toUtf8(), false) &&
              add("EPUB/book.css", style, false) &&
              add("EPUB/cover.xhtml", coverDocument(book).toUtf8(), false);
    // The loop stops at the first failure; each page adds its document, then its picture, then,
    // when narrated, its overlay and its voice.
    for (int i = 1; ok && i <= static_cast<int>(book.pages.size()); ++i) {
        const ExportPage& page = book.pages[static_cast<size_t>(i - 1)];
        ok = add(("EPUB/" + pageName(i)).toUtf8().constData(), pageDocument(book, page, i).toUtf8(),
                 false);
        ok = ok && addFile(QStringLiteral("EPUB/") + imageName(i), page.picture);
        if (ok && narrated(page))
            ok = add(("EPUB/" + overlayName(i)).toUtf8().constData(),
                     overlayDocument(page, i).toUtf8(), false) &&
                 addFile(QStringLiteral("EPUB/") + audioName(i), page.voice);
    }
    // zip_strerror gives the archive's last error, and the unique_ptr still owns the archive, so
    // it is discarded on return.
    if (!ok) return failed(QString::fromUtf8(zip_strerror(zip.get())));
    // When closing fails, the archive is still owned and is discarded on return, and failed
    // removes the partial file.
    if (zip_close(zip.get()) != 0) return failed(QString::fromUtf8(zip_strerror(zip.get())));
    (void)zip.release();  // closed: nothing left to discard
    // QFile::rename does not replace an existing file, so the old one is removed first; for a
    // moment no file of that name exists.
    QFile::remove(outFile);
    if (!QFile::rename(partial, outFile)) return failed(QStringLiteral("無法換上新的檔案。"));
    return Status::success();
}

}  // namespace qbt
