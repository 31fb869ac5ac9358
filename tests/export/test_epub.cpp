#include "epub_writer.h"
#include "export_book.h"
#include "export_fixture.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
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

// Whether an entry is stored as it is (not deflated).
bool stored(const QString& epub, const QString& name) {
    int error = 0;
    zip_t* z = zip_open(QFile::encodeName(epub).constData(), ZIP_RDONLY, &error);
    if (!z) return false;
    zip_stat_t st;
    const bool found = zip_stat(z, name.toUtf8().constData(), 0, &st) == 0;
    zip_close(z);
    return found && (st.valid & ZIP_STAT_COMP_METHOD) && st.comp_method == ZIP_CM_STORE;
}

// A tone of a known length as ffmpeg's LAME encoder writes it, mono like our voices.
QString toneMp3(const QString& path, double seconds, int rate, const QStringList& options = {}) {
    QProcess ffmpeg;
    ffmpeg.start(
        QStringLiteral("ffmpeg"),
        QStringList{
            QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"),
            QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
            QStringLiteral("sine=frequency=440:duration=%1:sample_rate=%2").arg(seconds).arg(rate),
            QStringLiteral("-ac"), QStringLiteral("1"), QStringLiteral("-c:a"),
            QStringLiteral("libmp3lame")} +
            options + QStringList{path});
    EXPECT_TRUE(ffmpeg.waitForFinished(60000) && ffmpeg.exitCode() == 0)
        << ffmpeg.readAllStandardError().toStdString();
    return path;
}

QByteArray fileBytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// EPUBCheck's verdict: its whole output, and whether it found nothing at all.
bool epubcheckClean(const QString& epub, QString& output) {
    QProcess check;
    check.setProcessChannelMode(QProcess::MergedChannels);
    // A short-lived JVM starts in half the time without its optimising compiler.
    check.start(QStringLiteral("java"),
                {QStringLiteral("-XX:TieredStopAtLevel=1"), QStringLiteral("-XX:+UseSerialGC"),
                 QStringLiteral("-Xshare:auto"), QStringLiteral("-jar"),
                 QStringLiteral("/usr/share/java/epubcheck.jar"), epub});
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

// The metadata values of one property in the package document (of the publication, or refining
// the item or element `refines` names).
QStringList metaValues(const QByteArray& opf, const QString& property,
                       const QString& refines = QString()) {
    QStringList values;
    QXmlStreamReader xml(opf);
    while (xml.readNextStartElement() || !xml.atEnd()) {
        if (xml.isStartElement() && xml.name() == u"meta" &&
            xml.attributes().value(QStringLiteral("property")) == property &&
            xml.attributes().value(QStringLiteral("refines")) == refines)
            values << xml.readElementText();
        else if (!xml.isStartElement())
            xml.readNext();
    }
    return values;
}

// A SMIL clock value ("H:MM:SS.fff") in milliseconds, -1 when it is none.
qint64 clockMs(const QString& value) {
    static const QRegularExpression clock(QStringLiteral("^(\\d+):(\\d\\d):(\\d\\d)\\.(\\d{3})$"));
    const QRegularExpressionMatch m = clock.match(value);
    if (!m.hasMatch()) return -1;
    return ((m.captured(1).toLongLong() * 60 + m.captured(2).toLongLong()) * 60 +
            m.captured(3).toLongLong()) *
               1000 +
           m.captured(4).toLongLong();
}

// The manifest's items by id: their attributes.
std::map<QString, QXmlStreamAttributes> manifestItems(const QByteArray& opf) {
    std::map<QString, QXmlStreamAttributes> items;
    QXmlStreamReader xml(opf);
    while (!xml.atEnd())
        if (xml.readNext() == QXmlStreamReader::StartElement && xml.name() == u"item")
            items[xml.attributes().value(QStringLiteral("id")).toString()] = xml.attributes();
    return items;
}

// What a page's media overlay plays along what.
struct Overlay {
    int pars = 0;
    QString text, audio, clipBegin;
    qint64 clipEndMs = -1;
};

Overlay overlayOf(const QByteArray& smil) {
    Overlay o;
    QXmlStreamReader xml(smil);
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement) continue;
        const QXmlStreamAttributes at = xml.attributes();
        if (xml.name() == u"par") ++o.pars;
        if (xml.name() == u"text") o.text = at.value(QStringLiteral("src")).toString();
        if (xml.name() == u"audio") {
            o.audio = at.value(QStringLiteral("src")).toString();
            o.clipBegin = at.value(QStringLiteral("clipBegin")).toString();
            const QString end = at.value(QStringLiteral("clipEnd")).toString();
            if (end.endsWith(u's')) o.clipEndMs = qRound64(end.chopped(1).toDouble() * 1000);
        }
    }
    EXPECT_FALSE(xml.hasError()) << xml.errorString().toStdString();
    return o;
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
// no texts at all, every picture described, every page or some pages read aloud.
TEST(Epub, EpubCheckFindsNothing) {
    struct Case {
        const char* what;
        int pages;
        std::vector<PageText> texts;
        QString title;
        std::vector<int> narrated;  // pages with a voice
    };
    QTemporaryDir sounds;
    const QString voice = toneMp3(sounds.filePath(QStringLiteral("v.mp3")), 1.0, 44100);
    std::vector<PageText> hostile, described;
    for (int k = 0; k < 3; ++k) hostile.push_back({kHostile, kHostile, k == 2});
    for (int k = 0; k < 4; ++k)
        described.push_back({QString(), QStringLiteral("第%1張照片").arg(k), false});
    const std::vector<PageText> read = {{QStringLiteral("小熊醒來了"), QString(), false},
                                        {QString(), QStringLiteral("小熊在草地上"), false},
                                        {QStringLiteral("晚安"), QString(), false}};
    const Case cases[] = {
        {"one page",
         1,
         {{QStringLiteral("只有一頁"), QString(), false}},
         QStringLiteral("一頁"),
         {}},
        {"300 pages", 300, {}, QStringLiteral("三百頁"), {}},
        {"hostile", 3, hostile, QStringLiteral("小熊 & \"朋友\" <一> ../ 😀"), {}},
        {"no texts", 2, {}, QStringLiteral("沒有文字"), {}},
        {"every picture described", 4, described, QStringLiteral("都有描述"), {}},
        {"every page read aloud", 3, read, QStringLiteral("全部朗讀"), {1, 2, 3}},
        // The second page has no text: its narration goes along its picture.
        {"some pages read aloud", 3, read, QStringLiteral("部分朗讀"), {1, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ExportFixture f;
        for (const int k : c.narrated) f.voices[k] = voice;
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
// sufficient and a conformance claim only when no picture lacks its description; nothing of
// narration in a book without voices.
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
        EXPECT_FALSE(features.contains(QStringLiteral("synchronizedAudioText")));
        EXPECT_FALSE(metaValues(opf, QStringLiteral("schema:accessMode")).contains(u"auditory"_qs));
        EXPECT_EQ(metaValues(opf, QStringLiteral("media:duration")), QStringList());
        EXPECT_EQ(metaValues(opf, QStringLiteral("media:active-class")), QStringList());
        EXPECT_FALSE(opf.contains("media-overlay"));
    }
}

// A page with a readable voice of its own is read aloud for as long as its MP3 plays, whatever
// the texts file claims: the voice goes in byte for byte and stored, its overlay reads along the
// page text (or the picture of a page without text), the metadata gives each overlay's length
// and their sum. A broken MP3, a voice outside the package and an absolute path are left out,
// and the book is still written.
TEST(Epub, NarrationReadsEachVoiceAlongItsPageForAsLongAsItPlays) {
    ExportFixture f;
    // An ID3v2 tag and an Info frame; variable bit rate with a Xing frame and no tag; neither,
    // so that only its frames tell its length.
    const QString a = toneMp3(f.tmp.filePath(QStringLiteral("a.mp3")), 1.0, 44100);
    const QString b = toneMp3(f.tmp.filePath(QStringLiteral("b.mp3")), 2.5, 48000,
                              {QStringLiteral("-q:a"), QStringLiteral("4"),
                               QStringLiteral("-id3v2_version"), QStringLiteral("0")});
    const QString c = toneMp3(f.tmp.filePath(QStringLiteral("c.mp3")), 1.5, 48000,
                              {QStringLiteral("-b:a"), QStringLiteral("64k"),
                               QStringLiteral("-write_xing"), QStringLiteral("0")});
    const QString broken = f.tmp.filePath(QStringLiteral("broken.mp3"));
    QByteArray noise(6000, '\0');
    QRandomGenerator random(7);
    for (char& byte : noise) byte = static_cast<char>(random.bounded(256));
    QFile brokenFile(broken);
    ASSERT_TRUE(brokenFile.open(QIODevice::WriteOnly));
    brokenFile.write(noise);
    brokenFile.close();

    std::vector<PageText> texts(7, {QStringLiteral("小熊說早安"), QString(), false});
    texts[1] = {QString(), QStringLiteral("小熊在草地上"), false};
    f.voices = {{1, a}, {2, b}, {3, c}, {4, broken}, {5, a}, {6, a}};
    const QString package = f.makePackage(7, texts);
    // The texts file names a voice outside the package and one by an absolute path.
    ASSERT_TRUE(QFile::copy(a, package + QStringLiteral("/../../x.mp3")));
    QFile json(package + QStringLiteral("/content/PageTexts.json"));
    ASSERT_TRUE(json.open(QIODevice::ReadOnly));
    QJsonObject book = QJsonDocument::fromJson(json.readAll()).object();
    json.close();
    QJsonArray pages = book[QStringLiteral("pages")].toArray();
    ASSERT_EQ(pages.size(), 7);
    const std::pair<int, QString> rewritten[] = {{4, QStringLiteral("../../x.mp3")}, {5, a}};
    for (const auto& [k, voice] : rewritten) {
        QJsonObject page = pages[k].toObject();
        page[QStringLiteral("voice")] = voice;
        pages[k] = page;
    }
    book[QStringLiteral("pages")] = pages;
    ASSERT_TRUE(json.open(QIODevice::WriteOnly | QIODevice::Truncate));
    json.write(QJsonDocument(book).toJson());
    json.close();

    const QString epub = exportBook(package, f.tmp.filePath(QStringLiteral("book.epub")));
    const QByteArray opf = entry(epub, QStringLiteral("EPUB/package.opf"));
    const auto items = manifestItems(opf);

    // The length the frames without any tag give is the one ffprobe reads.
    QProcess probe;
    probe.start(
        QStringLiteral("ffprobe"),
        {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_entries"),
         QStringLiteral("format=duration"), QStringLiteral("-of"), QStringLiteral("csv=p=0"), c});
    ASSERT_TRUE(probe.waitForFinished(60000));
    const qint64 cMs = qRound64(probe.readAllStandardOutput().trimmed().toDouble() * 1000);
    ASSERT_GT(cMs, 1400);

    struct Narration {
        int page;
        QString voice;
        qint64 ms;
        QString along;
    };
    const Narration narrations[] = {{1, a, 1000, QStringLiteral("page-text")},
                                    {2, b, 2500, QStringLiteral("page-picture")},
                                    {3, c, cMs, QStringLiteral("page-text")}};
    qint64 total = 0;
    for (const Narration& n : narrations) {
        SCOPED_TRACE(n.page);
        const QString num = QStringLiteral("%1").arg(n.page, 4, 10, QLatin1Char('0'));
        const QString audio = QStringLiteral("EPUB/audio/page-") + num + QStringLiteral(".mp3");
        EXPECT_EQ(entry(epub, audio), fileBytes(n.voice));
        EXPECT_TRUE(stored(epub, audio));
        const Overlay o = overlayOf(
            entry(epub, QStringLiteral("EPUB/smil/page-") + num + QStringLiteral(".smil")));
        EXPECT_EQ(o.pars, 1);
        EXPECT_EQ(o.text, QStringLiteral("../page-") + num + QStringLiteral(".xhtml#") + n.along);
        EXPECT_TRUE(entry(epub, QStringLiteral("EPUB/page-") + num + QStringLiteral(".xhtml"))
                        .contains(("id=\"" + n.along + "\"").toUtf8()));
        EXPECT_EQ(o.audio, QStringLiteral("../audio/page-") + num + QStringLiteral(".mp3"));
        EXPECT_EQ(o.clipBegin, QStringLiteral("0s"));
        EXPECT_NEAR(static_cast<double>(o.clipEndMs), static_cast<double>(n.ms), 30);
        const QStringList duration =
            metaValues(opf, QStringLiteral("media:duration"), QStringLiteral("#overlay-") + num);
        ASSERT_EQ(duration.size(), 1);
        EXPECT_EQ(clockMs(duration[0]), o.clipEndMs);
        total += o.clipEndMs;
        const auto attribute = [&](const QString& id, const char* name) {
            return items.count(id) ? items.at(id).value(QLatin1String(name)).toString() : QString();
        };
        EXPECT_EQ(attribute(QStringLiteral("page-") + num, "media-overlay"),
                  QStringLiteral("overlay-") + num);
        EXPECT_EQ(attribute(QStringLiteral("overlay-") + num, "media-type"),
                  QStringLiteral("application/smil+xml"));
        EXPECT_EQ(attribute(QStringLiteral("audio-") + num, "href"),
                  QStringLiteral("audio/page-") + num + QStringLiteral(".mp3"));
        EXPECT_EQ(attribute(QStringLiteral("audio-") + num, "media-type"),
                  QStringLiteral("audio/mpeg"));
    }
    const QStringList whole = metaValues(opf, QStringLiteral("media:duration"));
    ASSERT_EQ(whole.size(), 1);
    EXPECT_EQ(clockMs(whole[0]), total);

    // Only those three: the broken, outside and absolute voices and the silent page are not read.
    int audios = 0, overlays = 0;
    for (const auto& [name, data] : entries(epub)) {
        audios += name.startsWith(QStringLiteral("EPUB/audio/"));
        overlays += name.startsWith(QStringLiteral("EPUB/smil/"));
    }
    EXPECT_EQ(audios, 3);
    EXPECT_EQ(overlays, 3);
    EXPECT_EQ(opf.count("media-overlay="), 3);
    EXPECT_FALSE(entry(epub, QStringLiteral("EPUB/page-0007.xhtml")).isEmpty());

    EXPECT_EQ(metaValues(opf, QStringLiteral("media:active-class")),
              QStringList{u"-epub-media-overlay-active"_qs});
    EXPECT_TRUE(
        entry(epub, QStringLiteral("EPUB/book.css")).contains(".-epub-media-overlay-active"));
    EXPECT_TRUE(metaValues(opf, QStringLiteral("schema:accessibilityFeature"))
                    .contains(u"synchronizedAudioText"_qs));
    EXPECT_TRUE(metaValues(opf, QStringLiteral("schema:accessMode")).contains(u"auditory"_qs));
    EXPECT_TRUE(metaValues(opf, QStringLiteral("schema:accessibilitySummary"))
                    .value(0)
                    .contains(QStringLiteral("3 頁有老師的朗讀")));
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
