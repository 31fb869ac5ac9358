/*
 * Tests readBook and its neighbours against packages from BookFixture and hand-written files. A
 * package must read back as written, and voice paths must stay inside the package. A preview
 * configuration keeps its absolute paths, and broken files give a message. packageTitle strips the
 * trailing key, and readPreviewRequest accepts only a well-formed hand-off file name inside the
 * installation folder.
 */
#include "book_config.h"
#include "book_fixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

using namespace qbt;
using namespace qbt::test;

TEST(BookReading, APackageReadsAsItsWriterWroteIt) {
    BookFixture f;
    // Twelve rows; the fifth picture is missing, the seventh has no thumbnail.
    const QString hostile = QStringLiteral("園\"長\" & <b>製作</b>，著作權來自'小星星'");
    const QString package = f.makePackage(12, hostile, {5}, {7});
    const BookResult r = readBook(packageConfigFile(package), package);
    ASSERT_TRUE(r.book) << r.error.toStdString();
    const Book& book = *r.book;
    EXPECT_EQ(book.notice, hostile);
    EXPECT_EQ(book.soundFile, package + QStringLiteral("/content/file/toolsound/chagPage.mp3"));
    EXPECT_EQ(book.coverFile, package + QStringLiteral("/content/blank.jpg"));
    // 11 pages, because the absent fifth row is dropped.
    ASSERT_EQ(book.pages.size(), 11u);
    QStringList numbers;
    for (const BookPage& page : book.pages) {
        numbers << page.pageNumber;
        EXPECT_TRUE(QFileInfo(page.picture).isFile()) << page.picture.toStdString();
        EXPECT_TRUE(page.picture.startsWith(package + QStringLiteral("/content/book/")));
        EXPECT_EQ(QFileInfo(page.picture).fileName(), page.pageName);
    }
    // Page numbers are two digits, and 05 is skipped.
    EXPECT_EQ(numbers.join(u' '), QStringLiteral("01 02 03 04 06 07 08 09 10 11 12"));
    // Index 5 is row 7: indices 0 to 3 are rows 1 to 4, and index 4 is row 6.
    EXPECT_EQ(book.pages[5].thumbnail, QString());  // page 07
    // Row 6 keeps its thumbnail, under the package's miniature folder.
    EXPECT_EQ(book.pages[4].thumbnail, package + QStringLiteral("/miniature/E1-00006t.jpg"));
}

// A page's voice is played only from inside its package, whatever the texts file names.
TEST(BookReading, VoicesComeFromInsideThePackageOnly) {
    BookFixture f;
    QDir().mkpath(f.pictureFolder());
    f.voices.resize(2);
    for (int k : {1, 2}) {
        f.voices[static_cast<size_t>(k - 1)] = {voiceFileName(BookFixture::pictureFile(k)), 1};
        // The content "ID3" only gives each voice file a body; it is never played.
        ASSERT_TRUE(writeUtf8File(
            f.pictureFolder() + u'/' + f.voices[static_cast<size_t>(k - 1)].file, u"ID3"_qs));
    }
    const QString package = f.makePackage(2);
    BookResult r = readBook(packageConfigFile(package), package);
    ASSERT_TRUE(r.book) << r.error.toStdString();
    // The writer copies voices into content/voice, numbered by page.
    EXPECT_EQ(r.book->pages[0].voice, package + QStringLiteral("/content/voice/1.mp3"));
    EXPECT_EQ(r.book->pages[1].voice, package + QStringLiteral("/content/voice/2.mp3"));

    const QString outside = f.tmp.filePath(QStringLiteral("outside.mp3"));
    ASSERT_TRUE(writeUtf8File(outside, u"ID3"_qs));
    QFile texts(package + QStringLiteral("/content/PageTexts.json"));
    ASSERT_TRUE(texts.open(QIODevice::ReadOnly));
    QByteArray json = texts.readAll();
    texts.close();
    // One voice now climbs out of the package with a relative path, and the other is an absolute
    // path outside it. Both must read as no voice at all, while the book itself still opens.
    json.replace("content/voice/1.mp3", "../../outside.mp3")
        .replace("content/voice/2.mp3", outside.toUtf8());
    ASSERT_TRUE(writeUtf8File(texts.fileName(), QString::fromUtf8(json)));
    r = readBook(packageConfigFile(package), package);
    ASSERT_TRUE(r.book);
    EXPECT_EQ(r.book->pages[0].voice, QString());
    EXPECT_EQ(r.book->pages[1].voice, QString());
}

TEST(BookReading, APreviewConfigurationKeepsItsFullPaths) {
    BookFixture f;
    f.drawPicture(BookFixture::pictureFile(1), 1, false);
    // The page's voice lies beside its picture in a preview.
    const QString voice = f.pictureFolder() + u'/' + voiceFileName(BookFixture::pictureFile(1));
    ASSERT_TRUE(writeUtf8File(voice, QStringLiteral("ID3")));
    PageConfig config;
    config.style = ConfigStyle::Preview;
    config.notice = previewNotice(QStringLiteral("示範幼兒園"));
    // Native separators are written, but the reader is expected to give back forward-slash paths,
    // as the comparisons below show.
    config.soundPath = QDir::toNativeSeparators(f.tmp.filePath(QStringLiteral("Sound/a.mp3")));
    config.coverPath =
        QDir::toNativeSeparators(f.tmp.filePath(QStringLiteral("ebookObj/content/blank.jpg")));
    config.pages.push_back(
        {QDir::toNativeSeparators(f.pictureFolder() + QStringLiteral("/E1-00001.jpg")),
         QString(),
         QStringLiteral("E1-00001.jpg"),
         QStringLiteral("1"),
         PageText(),
         {},
         0});
    const QString file = f.pictureFolder() + QStringLiteral("/PageConfig.xml");
    ASSERT_TRUE(writeUtf8File(file, pageConfigText(config)));
    // The package folder does not exist; a preview needs none, because its paths are absolute.
    const BookResult r = readBook(file, QStringLiteral("/elsewhere"));
    ASSERT_TRUE(r.book) << r.error.toStdString();
    // The stored notice is the full text built by previewNotice.
    EXPECT_EQ(r.book->notice,
              QStringLiteral("示範幼兒園製作。內容版權屬原著作權人所有，非營利之用！"));
    EXPECT_EQ(r.book->soundFile, f.tmp.filePath(QStringLiteral("Sound/a.mp3")));
    EXPECT_EQ(r.book->coverFile, f.tmp.filePath(QStringLiteral("ebookObj/content/blank.jpg")));
    ASSERT_EQ(r.book->pages.size(), 1u);
    EXPECT_EQ(r.book->pages[0].picture, f.pictureFolder() + QStringLiteral("/E1-00001.jpg"));
    EXPECT_EQ(r.book->pages[0].voice, voice);
}

TEST(BookReading, AMissingOrBrokenConfigurationGivesAMessage) {
    struct Case {
        const char* name;
        QByteArray bytes;  // "<none>" for no file at all
        const char* expect;
    };
    const Case cases[] = {
        {"missing", "<none>", "找不到電子書的頁面設定檔："},
        {"empty", "", "電子書的頁面設定檔有誤，無法開啟。"},
        {"cut short",
         "\xEF\xBB\xBF<?xml version=\"1.0\"?><content word=\"a\"><course><cover>c.jpg</cov",
         "電子書的頁面設定檔有誤，無法開啟。"},
        {"bare ampersand", "<content word=\"A & B\"><course></course></content>",
         "電子書的頁面設定檔有誤"},
        {"other document", "<html><body>hello</body></html>", "第一個元素不是 content。"},
        {"binary", QByteArray("\x00\xFF\xD8\xFF\x01\x02", 6), "電子書的頁面設定檔有誤"},
    };
    for (const Case& c : cases) {
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("content/PageConfig.xml"));
        if (c.bytes != "<none>") writeFile(file, c.bytes);
        const BookResult r = readBook(file, dir.path());
        EXPECT_FALSE(r.book) << c.name;
        // Only a fragment of each message is checked, so added detail such as a file name does not
        // break the test.
        EXPECT_TRUE(r.error.contains(QString::fromUtf8(c.expect)))
            << c.name << ": " << r.error.toStdString();
    }
}

TEST(BookReading, APackageTitleIsTheFolderWithoutItsKey) {
    // Only the final parenthesised group is removed; an earlier "(2)" and a trailing slash do not
    // disturb it.
    EXPECT_EQ(packageTitle(QStringLiteral("/b/動物/小熊(2026121200001)")), QStringLiteral("小熊"));
    EXPECT_EQ(packageTitle(QStringLiteral("/b/動物/小熊 (2) 上(E1)/")),
              QStringLiteral("小熊 (2) 上"));
    // When nothing comes before the group, the whole folder name is the title.
    EXPECT_EQ(packageTitle(QStringLiteral("/b/(E1)")), QStringLiteral("(E1)"));
}

TEST(PreviewRequest, TheArgumentNamesAHandOffFileInTheInstallationOnly) {
    QTemporaryDir install;
    // A well-formed hand-off name: 20 characters, upper-case letters and digits.
    const QString name = QStringLiteral("AB12CD34EF56GH78IJ90");
    // The file holds the book name and then the configuration path, with CRLF line endings that
    // are stripped on reading.
    writeFile(install.filePath(name), "小熊 & \"朋友\"\r\n/opt/q/MyBooks/E1/PageConfig.xml\r\n");
    writeFile(install.filePath(QStringLiteral("SHORT0000000000000001")), "x\r\n");
    // Has only the name line, so it counts as incomplete.
    writeFile(install.filePath(QStringLiteral("INCOMPLETE0000000000")), "只有名字\r\n");

    const PreviewResult good = readPreviewRequest(install.path(), QStringLiteral("T01,") + name);
    ASSERT_TRUE(good.request) << good.error.toStdString();
    EXPECT_EQ(good.request->ebookName, QStringLiteral("小熊 & \"朋友\""));
    EXPECT_EQ(good.request->configFile, QStringLiteral("/opt/q/MyBooks/E1/PageConfig.xml"));

    const struct {
        QString argument;
        const char* expect;
    } refused[] = {
        {QString(), "系統參數錯誤！請勿直接執行此程式。"},
        {QStringLiteral("T01"), "系統參數錯誤！請勿直接執行此程式。"},
        {QStringLiteral(",") + name, "系統參數錯誤！請勿直接執行此程式。"},
        {QStringLiteral("T01,../../etc/passwd"), "系統參數錯誤！請勿直接執行此程式。"},
        {QStringLiteral("T01,ab12cd34ef56gh78ij90"), "系統參數錯誤！請勿直接執行此程式。"},
        {QStringLiteral("T01,SHORT0000000000000001"),
         "系統參數錯誤！請勿直接執行此程式。"},  // 21 characters
        {QStringLiteral("T01,ZZZZZZZZZZZZZZZZZZZZ"), "找不到預覽資料，請回到電子書系統重新預覽。"},
        {QStringLiteral("T01,INCOMPLETE0000000000"), "預覽資料不完整，請回到電子書系統重新預覽。"},
    };
    for (const auto& c : refused) {
        const PreviewResult r = readPreviewRequest(install.path(), c.argument);
        EXPECT_FALSE(r.request) << c.argument.toStdString();
        EXPECT_EQ(r.error, QString::fromUtf8(c.expect)) << c.argument.toStdString();
    }
}
