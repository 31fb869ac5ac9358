#include "epub_writer.h"
#include "export_book.h"
#include "export_fixture.h"

#include <QCryptographicHash>
#include <QProcess>
#include <QXmlStreamReader>

#include <zip.h>

#include <gtest/gtest.h>

using namespace qbt;
using namespace qbt::test;

namespace {

const QDateTime kModified(QDate(2026, 12, 13), QTime(10, 0, 0), Qt::UTC);
const QString kHostile =
    QStringLiteral("\"小熊\" & <b>'朋友'</b> ../..\\/ 😀 ︵直排︶「」\n第二行 ]]> <!-- -->");

// The files of an EPUB, by name, in the order of the archive.
std::vector<std::pair<QString, QByteArray>> entries(const QString& epub) {
    std::vector<std::pair<QString, QByteArray>> out;
    int error = 0;
    zip_t* z = zip_open(QFile::encodeName(epub).constData(), ZIP_RDONLY, &error);
    if (!z) return out;
    for (zip_int64_t i = 0; i < zip_get_num_entries(z, 0); ++i) {
        zip_stat_t st;
        zip_stat_index(z, static_cast<zip_uint64_t>(i), 0, &st);
        QByteArray data(static_cast<qsizetype>(st.size), '\0');
        zip_file_t* f = zip_fopen_index(z, static_cast<zip_uint64_t>(i), 0);
        if (f) {
            zip_fread(f, data.data(), st.size);
            zip_fclose(f);
        }
        out.emplace_back(QString::fromUtf8(st.name), data);
    }
    zip_close(z);
    return out;
}

QByteArray entry(const QString& epub, const QString& name) {
    for (const auto& [n, data] : entries(epub))
        if (n == name) return data;
    return {};
}

// EPUBCheck's verdict: its whole output, and whether it found nothing at all.
bool epubcheckClean(const QString& epub, QString& output) {
    QProcess check;
    check.setProcessChannelMode(QProcess::MergedChannels);
    check.start(QStringLiteral("java"),
                {QStringLiteral("-jar"), QStringLiteral("/usr/share/java/epubcheck.jar"), epub});
    if (!check.waitForFinished(180000)) return false;
    output = QString::fromUtf8(check.readAll());
    return check.exitCode() == 0 &&
           output.contains(QStringLiteral("No errors or warnings detected."));
}

QString exportBook(const QString& package, const QString& out) {
    const ExportBookResult read = readExportBook(package);
    EXPECT_TRUE(read.book.has_value()) << read.error.toStdString();
    if (!read.book) return {};
    const Status written = writeEpub(*read.book, out, kModified);
    EXPECT_TRUE(written.ok()) << written.error().toStdString();
    return out;
}

// The metadata values of one property in the package document.
QStringList metaValues(const QByteArray& opf, const QString& property) {
    QStringList values;
    QXmlStreamReader xml(opf);
    while (xml.readNextStartElement() || !xml.atEnd()) {
        if (xml.isStartElement() && xml.name() == u"meta" &&
            xml.attributes().value(QStringLiteral("property")) == property)
            values << xml.readElementText();
        else if (!xml.isStartElement())
            xml.readNext();
    }
    return values;
}

// The alternative text and the page text of a page document, as a reader gets them.
std::pair<QString, QString> pageContent(const QByteArray& xhtml) {
    QString alt, text;
    QXmlStreamReader xml(xhtml);
    bool inText = false;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement() && xml.name() == u"img")
            alt = xml.attributes().value(QStringLiteral("alt")).toString();
        if (xml.isStartElement() && xml.name() == u"p") inText = true;
        if (xml.isEndElement() && xml.name() == u"p") inText = false;
        if (inText && xml.isStartElement() && xml.name() == u"br") text += u'\n';
        if (inText && xml.isCharacters()) text += xml.text();
    }
    EXPECT_FALSE(xml.hasError()) << xml.errorString().toStdString();
    return {alt, text};
}

}  // namespace

// EPUBCheck finds nothing in any kind of book: one page, 300 pages, hostile names and texts,
// no texts at all, every picture described.
TEST(Epub, EpubCheckFindsNothing) {
    struct Case {
        const char* what;
        int pages;
        std::vector<PageText> texts;
        QString title;
    };
    std::vector<PageText> hostile, described;
    for (int k = 0; k < 3; ++k) hostile.push_back({kHostile, kHostile, k == 2});
    for (int k = 0; k < 4; ++k)
        described.push_back({QString(), QStringLiteral("第%1張照片").arg(k), false});
    const Case cases[] = {
        {"one page", 1, {{QStringLiteral("只有一頁"), QString(), false}}, QStringLiteral("一頁")},
        {"300 pages", 300, {}, QStringLiteral("三百頁")},
        {"hostile", 3, hostile, QStringLiteral("小熊 & \"朋友\" <一> ../ 😀")},
        {"no texts", 2, {}, QStringLiteral("沒有文字")},
        {"every picture described", 4, described, QStringLiteral("都有描述")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ExportFixture f;
        const QString epub = exportBook(f.makePackage(c.pages, c.texts, c.title),
                                        f.tmp.filePath(QStringLiteral("book.epub")));
        QString output;
        EXPECT_TRUE(epubcheckClean(epub, output)) << output.toStdString();
    }
}

// Titles, texts and descriptions come out exactly as typed; the media type is the first entry,
// stored; the pictures go in byte for byte, stored.
TEST(Epub, TextsRoundTripAndTheArchiveIsWhatReadersExpect) {
    ExportFixture f;
    const std::vector<PageText> texts = {{kHostile, kHostile, false},
                                         {QStringLiteral("第二頁"), QString(), true}};
    const QString title = QStringLiteral("小熊 & \"朋友\" <一> ../ 😀");
    const QString package = f.makePackage(2, texts, title);
    const QString epub = exportBook(package, f.tmp.filePath(QStringLiteral("book.epub")));

    QFile raw(epub);
    ASSERT_TRUE(raw.open(QIODevice::ReadOnly));
    const QByteArray head = raw.read(58);
    EXPECT_EQ(head.left(4), QByteArray("PK\x03\x04", 4));
    EXPECT_EQ(head[8], '\0');  // stored
    EXPECT_EQ(head[9], '\0');
    EXPECT_EQ(head.mid(30, 8), QByteArray("mimetype"));
    EXPECT_EQ(head.mid(38, 20), QByteArray("application/epub+zip"));

    const QByteArray opf = entry(epub, QStringLiteral("EPUB/package.opf"));
    QXmlStreamReader xml(opf);
    QString readTitle, language, creator;
    while (!xml.atEnd()) {
        xml.readNext();
        if (!xml.isStartElement()) continue;
        if (xml.name() == u"title") readTitle = xml.readElementText();
        if (xml.name() == u"language") language = xml.readElementText();
        if (xml.name() == u"creator") creator = xml.readElementText();
    }
    EXPECT_EQ(readTitle, title);
    EXPECT_EQ(language, QStringLiteral("zh-Hant"));
    EXPECT_EQ(creator, QStringLiteral("示範幼兒園"));

    const auto [alt1, text1] = pageContent(entry(epub, QStringLiteral("EPUB/page-0001.xhtml")));
    EXPECT_EQ(alt1, kHostile);
    EXPECT_EQ(text1, kHostile);
    const auto [alt2, text2] = pageContent(entry(epub, QStringLiteral("EPUB/page-0002.xhtml")));
    EXPECT_EQ(alt2, QString());  // decorative
    EXPECT_EQ(text2, QStringLiteral("第二頁"));

    QFile picture(package + QStringLiteral("/content/book/E1_1.jpg"));
    ASSERT_TRUE(picture.open(QIODevice::ReadOnly));
    EXPECT_EQ(entry(epub, QStringLiteral("EPUB/images/page-0001.jpg")), picture.readAll());
}

// The accessibility metadata tells the truth about the book: alternative text, text alone as
// sufficient and a conformance claim only when no picture lacks its description.
TEST(Epub, AccessibilityMetadataFollowsTheBook) {
    struct Case {
        const char* what;
        std::vector<PageText> texts;
        bool described;
        bool textual;
    };
    const Case cases[] = {
        {"nothing", {}, false, false},
        {"texts, one picture undescribed",
         {{QStringLiteral("文字"), QStringLiteral("描述"), false},
          {QStringLiteral("文字"), {}, false}},
         false,
         true},
        {"described or decorative",
         {{QString(), QStringLiteral("描述"), false}, {QString(), QString(), true}},
         true,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ExportFixture f;
        const QString epub =
            exportBook(f.makePackage(2, c.texts), f.tmp.filePath(QStringLiteral("b.epub")));
        const QByteArray opf = entry(epub, QStringLiteral("EPUB/package.opf"));
        const QStringList features = metaValues(opf, QStringLiteral("schema:accessibilityFeature"));
        EXPECT_EQ(features.contains(QStringLiteral("alternativeText")), c.described);
        EXPECT_TRUE(features.contains(QStringLiteral("pageNavigation")));
        EXPECT_EQ(metaValues(opf, QStringLiteral("schema:accessMode")).contains(u"textual"_qs),
                  c.textual);
        const QStringList sufficient =
            c.described ? QStringList{u"visual"_qs, u"textual"_qs} : QStringList{u"visual"_qs};
        EXPECT_EQ(metaValues(opf, QStringLiteral("schema:accessModeSufficient")), sufficient);
        EXPECT_EQ(metaValues(opf, QStringLiteral("schema:accessibilityHazard")),
                  QStringList{u"none"_qs});
        const QStringList claim = c.described
                                      ? QStringList{u"EPUB Accessibility 1.1 - WCAG 2.1 Level A"_qs}
                                      : QStringList();
        EXPECT_EQ(metaValues(opf, QStringLiteral("dcterms:conformsTo")), claim);
        EXPECT_EQ(metaValues(opf, QStringLiteral("schema:accessibilitySummary")).size(), 1);
    }
}

// The program: a wrong command line, a folder that is no package and a picture path leading out
// of the package; nothing is written where nothing can be.
TEST(Epub, TheProgramRefusesWhatIsNoBook) {
    ExportFixture f;
    const QString program = builtProgram(QStringLiteral("export/QBT_Export"));
    const auto run = [&](const QStringList& args, QString* err = nullptr) {
        QProcess p;
        p.start(program, args);
        p.waitForFinished(60000);
        if (err) *err = QString::fromUtf8(p.readAllStandardError());
        return p.exitCode();
    };
    const QString out = f.tmp.filePath(QStringLiteral("x.epub"));
    EXPECT_EQ(run({QStringLiteral("epub")}), 2);
    EXPECT_EQ(run({QStringLiteral("mobi"), f.tmp.path(), out}), 2);
    QString err;
    EXPECT_EQ(run({QStringLiteral("epub"), f.tmp.filePath(QStringLiteral("none")), out}, &err), 1);
    EXPECT_TRUE(err.contains(QStringLiteral("找不到電子書的頁面設定檔"))) << err.toStdString();
    EXPECT_FALSE(QFile::exists(out));

    // A configuration whose only picture lies outside the package.
    const QString package = f.makePackage(1);
    QFile::copy(package + QStringLiteral("/content/book/E1_1.jpg"),
                f.tmp.filePath(QStringLiteral("secret.jpg")));
    QFile config(package + QStringLiteral("/content/PageConfig.xml"));
    ASSERT_TRUE(config.open(QIODevice::ReadOnly));
    QByteArray xml = config.readAll();
    config.close();
    xml.replace("content\\book\\E1_1.jpg", "..\\..\\..\\secret.jpg");
    ASSERT_TRUE(config.open(QIODevice::WriteOnly | QIODevice::Truncate));
    config.write(xml);
    config.close();
    EXPECT_EQ(run({QStringLiteral("epub"), package, out}, &err), 1);
    EXPECT_TRUE(err.contains(QStringLiteral("沒有可以匯出的頁面"))) << err.toStdString();
    EXPECT_FALSE(QFile::exists(out));

    ExportFixture other;
    EXPECT_EQ(run({QStringLiteral("epub"), other.makePackage(2), out}), 0);
    EXPECT_TRUE(QFile::exists(out));
    EXPECT_FALSE(QFile::exists(out + QStringLiteral(".part")));
}
