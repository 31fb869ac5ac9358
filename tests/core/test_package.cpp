/*
 * Tests how a book package is built, replaced and recovered after a cut-off run, how its page
 * configuration is written in package and preview form, how folder names are made safe, and how
 * shelf groups, shelf covers and per-page texts and voices are read back. PackageTest lays out a
 * minimal template, a picture folder and a page-flip sound inside a temporary folder, and its
 * input helper fills a PackageInput that single tests then adjust field by field. Results are
 * checked byte for byte and also by reading the XML and JSON back, so both the exact formatting
 * and the escaping are pinned.
 */
#include "book_texts.h"
#include "helpers.h"
#include "package.h"
#include "shelf.h"
#include "test_support.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QXmlStreamReader>

using namespace qbt;
using namespace qbt::test;

namespace {

// Every element and attribute read back with an XML reader; empty when the text is not
// well-formed.
QStringList xmlValues(const QByteArray& bytes) {
    // Attribute values and non-whitespace text nodes are gathered in document order; on a parse
    // error the list is replaced by one ERROR entry, so a check for a value also fails on broken
    // XML.
    QXmlStreamReader reader(bytes);
    QStringList values;
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.isStartElement())
            for (const QXmlStreamAttribute& a : reader.attributes()) values << a.value().toString();
        if (reader.isCharacters() && !reader.isWhitespace()) values << reader.text().toString();
    }
    if (reader.hasError()) return {QStringLiteral("ERROR: ") + reader.errorString()};
    return values;
}

class PackageTest : public ::testing::Test {
  protected:
    // Each test gets its own QTemporaryDir, so the paths set in SetUp never collide between tests.
    QTemporaryDir tmp;
    QString templ, pictures, sound, out;
    void SetUp() override {
        templ = tmp.filePath("ebookObj");
        pictures = tmp.filePath("MyBooks/E1");
        sound = tmp.filePath("Sound/wind_chime.mp3");
        out = tmp.filePath("out");
        // The template holds a player, a cover and a default page-flip sound that the package must
        // replace with the chosen sound.
        writeFile(templ + "/eBook", "player");
        writeFile(templ + "/content/blank.jpg", "cover");
        writeFile(templ + "/content/file/toolsound/chagPage.mp3", "default sound");
        writeFile(sound, "wind chime");
    }
    // The picture's content names its file, and so does its thumbnail unless withThumb is false,
    // so every copy can be traced to its source.
    void picture(const QString& file, bool withThumb = true) {
        writeFile(pictures + u'/' + file, "page " + file.toUtf8());
        if (withThumb) writeFile(pictures + u'/' + thumbFileName(file), "thumb " + file.toUtf8());
    }
    PackageInput input(const QStringList& files, const QString& folder) {
        // Aggregate initialisation, so the values must follow PackageInput's member order; the
        // records folder is the one settleCutOffGenerations reads, and 示範 is what readBookTexts
        // later reports as the creator.
        return {templ,
                sound,
                pictures,
                files,
                QStringLiteral("示範製作，著作權來自小星星，非營利之用"),
                folder,
                QStringLiteral("小熊"),
                tmp.filePath("MyBooks/.generating"),
                {},
                QStringLiteral("小熊"),
                QStringLiteral("示範"),
                {}};
    }
};

}  // namespace

TEST_F(PackageTest, PageConfigurationByteForByte) {
    picture("E1-00001.jpg");
    // The second page has no thumbnail, so its mini element stays empty and no thumbnail is
    // copied.
    picture("E1-00002.jpg", false);
    const QString folder =
        packageFolderPath(out, QStringLiteral("動物"), QStringLiteral("小熊"), "E1");
    const PackageResult r = writePackage(input({"E1-00001.jpg", "E1-00002.jpg"}, folder));
    ASSERT_TRUE(r.status.ok()) << r.status.error().toStdString();
    // The expected text starts with the BOM and has no line breaks, only tabs; paths inside use
    // backslashes except the cover, and with two pages each number needs one digit, so no padding
    // appears.
    const QByteArray expected =
        QByteArray("\xEF\xBB\xBF") +
        QStringLiteral(
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
            "<content width=\"512\" height=\"750\" word=\"示範製作，著作權來自小星星，非營利之用\" "
            "pageFlipSound=\"content\\file\\toolsound\\chagPage.mp3\">"
            "\t<course>"
            "\t\t<cover>content/blank.jpg</cover>"
            "\t\t<page>"
            "\t\t\t<url>content\\book\\E1-00001.jpg</url>"
            "\t\t\t<mini>miniature\\E1-00001t.jpg</mini>"
            "\t\t\t<pagename>E1-00001.jpg</pagename>"
            "\t\t\t<pageNumber>1</pageNumber>"
            "\t\t</page>"
            "\t\t<page>"
            "\t\t\t<url>content\\book\\E1-00002.jpg</url>"
            "\t\t\t<mini></mini>"
            "\t\t\t<pagename>E1-00002.jpg</pagename>"
            "\t\t\t<pageNumber>2</pageNumber>"
            "\t\t</page>"
            "\t</course>"
            "</content>")
            .toUtf8();
    EXPECT_EQ(readFile(folder + "content/PageConfig.xml"), expected);

    // The package: template, the sound under its fixed name, pages and the thumbnails there are.
    EXPECT_EQ(folder, out + QStringLiteral("/動物/小熊(E1)/"));
    EXPECT_EQ(readFile(folder + "eBook"), "player");
    EXPECT_EQ(readFile(folder + "content/blank.jpg"), "cover");
    // The chosen sound is stored under the template's fixed sound path, replacing the default.
    EXPECT_EQ(readFile(folder + "content/file/toolsound/chagPage.mp3"), "wind chime");
    EXPECT_EQ(readFile(folder + "content/book/E1-00002.jpg"), "page E1-00002.jpg");
    EXPECT_EQ(readFile(folder + "miniature/E1-00001t.jpg"), "thumb E1-00001.jpg");
    EXPECT_FALSE(QFileInfo::exists(folder + "miniature/E1-00002t.jpg"));
    // Only the finished folder may stay in the category folder, with no hidden building or
    // set-aside folder.
    EXPECT_EQ(QDir(out + QStringLiteral("/動物"))
                  .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("小熊(E1)")});  // nothing left of the building
    // Every picture was found, so nothing was skipped.
    EXPECT_TRUE(r.skipNotes.isEmpty());
}

TEST_F(PackageTest, PageNumbersKeepTheirGapsAndPadding) {
    QStringList files;
    // Ten five-digit names; afterwards only the page-2 picture is removed, and its thumbnail
    // stays.
    for (int k = 1; k <= 10; ++k)
        files << QStringLiteral("E1-%1.jpg").arg(k, 5, 10, QLatin1Char('0'));
    for (const QString& f : files) picture(f);
    QFile::remove(pictures + "/E1-00002.jpg");
    const QString folder = out + "/pkg/";
    const PackageResult r = writePackage(input(files, folder));
    ASSERT_TRUE(r.status.ok());
    const QString text = QString::fromUtf8(readFile(folder + "content/PageConfig.xml"));
    // Ten listed pages make numbers two digits wide; the missing second page leaves a gap, the
    // third is still 03, and nine page elements remain.
    EXPECT_TRUE(text.contains("<pageNumber>01</pageNumber>"));
    EXPECT_FALSE(text.contains("<pageNumber>02</pageNumber>"));
    EXPECT_TRUE(text.contains("<pageNumber>03</pageNumber>"));
    EXPECT_TRUE(text.contains("<pageNumber>10</pageNumber>"));
    EXPECT_EQ(text.count("<page>"), 9);
    // The skip note names the package name in brackets and the missing file.
    EXPECT_EQ(r.skipNotes,
              QStringList{QStringLiteral("略過[小熊]下的檔案 E1-00002.jpg。檔案遺失")});
    // Numbers are zero-padded to the digit count of the second argument: 3 of 12 gives 03, 1 of
    // 100 gives 001, and 1 of 9 stays 1.
    const std::pair<int, const char*> numbers[] = {
        {1, "1"}, {9, "9"}, {3, "03"}, {1, "001"}, {100, "100"}};
    EXPECT_EQ(pageNumberText(numbers[0].first, 9), QString(numbers[0].second));
    EXPECT_EQ(pageNumberText(numbers[1].first, 9), QString(numbers[1].second));
    EXPECT_EQ(pageNumberText(numbers[2].first, 12), QString(numbers[2].second));
    EXPECT_EQ(pageNumberText(numbers[3].first, 100), QString(numbers[3].second));
    EXPECT_EQ(pageNumberText(numbers[4].first, 100), QString(numbers[4].second));
}

TEST_F(PackageTest, AnExistingPackageIsReplacedWholeAndKeptWhenTheNewOneFails) {
    picture("E1-00001.jpg");
    const QString folder = out + "/pkg/";
    // A file that only the old package has shows whether the folder is replaced whole.
    writeFile(folder + "old-only.txt", "old");
    // The new one cannot be built: the sound is missing. The old package stays as it was.
    QFile::rename(sound, sound + ".away");
    // The build fails before the old package is touched, and the error names the missing sound
    // file.
    PackageResult r = writePackage(input({"E1-00001.jpg"}, folder));
    EXPECT_FALSE(r.status.ok());
    EXPECT_TRUE(r.status.error().contains("wind_chime.mp3"));
    EXPECT_EQ(readFile(folder + "old-only.txt"), "old");
    // Nothing half-built or set aside may be left beside pkg after the failure.
    EXPECT_EQ(QDir(out).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{"pkg"});

    QFile::rename(sound + ".away", sound);
    r = writePackage(input({"E1-00001.jpg"}, folder));
    ASSERT_TRUE(r.status.ok());
    // A successful rebuild drops the old-only file rather than merging into the old folder.
    EXPECT_FALSE(QFileInfo::exists(folder + "old-only.txt"));
    EXPECT_EQ(readFile(folder + "content/book/E1-00001.jpg"), "page E1-00001.jpg");
    EXPECT_EQ(QDir(out).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{"pkg"});
    EXPECT_TRUE(QDir(tmp.filePath("MyBooks/.generating")).isEmpty());  // no record stays
}

// A generation cut off at each of its steps: the record names the package, and the next start
// leaves either the old package or the new one in place, whole, and nothing beside it.
TEST_F(PackageTest, WhatACutOffGenerationLeftIsSettled) {
    struct Case {
        const char* name;
        // Each flag tells what existed when the run stopped: the old package at the target, a
        // hidden .building folder, the old package set aside in a .replaced folder, or the new
        // package already at the target.
        bool oldPackage, building, replaced, newInPlace;
        const char* expected;  // what the package holds afterwards; "" when there is none
    };
    const Case cases[] = {
        {"while building the first package", false, true, false, false, ""},
        {"while building over an old one", true, true, false, false, "old"},
        {"between setting the old aside and renaming", false, true, true, false, "old"},
        {"after the new one is in place", false, false, true, true, "new"},
        {"after everything but the record", false, false, false, true, "new"},
    };
    const QString records = tmp.filePath("MyBooks/.generating");
    for (const Case& c : cases) {
        const QString target = out + "/動物/小熊(E1)";
        // Each case starts from an empty output folder.
        deleteFolderTree(out);
        if (c.oldPackage) writeFile(target + "/which", "old");
        if (c.building) writeFile(out + "/動物/.小熊(E1).building-AB12CD/which", "half");
        if (c.replaced) writeFile(out + "/動物/.小熊(E1).replaced-AB12CD/which", "old");
        if (c.newInPlace) writeFile(target + "/which", "new");
        // The record holds the absolute target path, and its name carries the same suffix as the
        // building and replaced folders.
        writeFile(records + "/generation-AB12CD", target.toUtf8());

        // Traced: with only .replaced present, the set-aside package goes back to the target; with
        // the new package in place, the .replaced copy is removed; a lone .building folder is
        // removed, leaving no package.
        settleCutOffGenerations(records);
        // A case with no package expects readFile's <missing> answer for the absent file.
        EXPECT_EQ(readFile(target + "/which"), *c.expected ? QByteArray(c.expected) : "<missing>")
            << c.name;
        const QStringList left =
            QDir(out + "/動物").entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        EXPECT_EQ(left, *c.expected ? QStringList{QStringLiteral("小熊(E1)")} : QStringList())
            << c.name;
        // Every record is consumed, whatever the outcome.
        EXPECT_TRUE(QDir(records).isEmpty()) << c.name;
    }

    // A record that names no package, or a relative one, is dropped and touches nothing.
    writeFile(out + "/keep/.x.building-ZZ/which", "other");
    // Its suffix matches the building folder, yet the relative path means that folder is left as
    // it is.
    writeFile(records + "/generation-ZZ", "keep/x");
    settleCutOffGenerations(records);
    EXPECT_EQ(readFile(out + "/keep/.x.building-ZZ/which"), "other");
    EXPECT_TRUE(QDir(records).isEmpty());
}

TEST_F(PackageTest, HostileTextsStayWellFormedXml) {
    // The notice and the file name hold every XML special character, so unescaped output would
    // break parsing or shift values.
    const QString notice = QStringLiteral("Tom & \"Jerry\" <b>班</b>'s 製作");
    const QString file = QStringLiteral("a&b<c>\"d\".jpg");
    picture(file);
    PackageInput in = input({file}, out + "/pkg/");
    in.notice = notice;
    ASSERT_TRUE(writePackage(in).status.ok());
    const QStringList values = xmlValues(readFile(out + "/pkg/content/PageConfig.xml"));
    EXPECT_TRUE(values.contains(notice)) << values.join(" | ").toStdString();
    EXPECT_TRUE(values.contains(file));
    // In the XML the page path is the backslash prefix followed by the raw file name.
    EXPECT_TRUE(values.contains(QStringLiteral("content\\book\\") + file));

    // The browser's copy of the page list reads back as the same texts, paths with "/".
    QByteArray script = readFile(out + "/pkg/content/PageConfig.js");
    // The script is the BOM, an assignment to window.QBT_BOOK, a JSON object and a closing
    // semicolon with newline; the object is cut out between them and parsed.
    const QByteArray head = "\xEF\xBB\xBFwindow.QBT_BOOK = ";
    ASSERT_TRUE(script.startsWith(head) && script.endsWith(";\n")) << script.toStdString();
    // Drops the head and the two closing bytes.
    script = script.mid(head.size(), script.size() - head.size() - 2);
    QJsonParseError error;
    const QJsonObject book = QJsonDocument::fromJson(script, &error).object();
    ASSERT_EQ(error.error, QJsonParseError::NoError);
    EXPECT_EQ(book.value("word").toString(), notice);
    EXPECT_EQ(book.value("cover").toString(), QStringLiteral("content/blank.jpg"));
    EXPECT_EQ(book.value("pageFlipSound").toString(),
              QStringLiteral("content/file/toolsound/chagPage.mp3"));
    const QJsonObject page = book.value("pages").toArray().at(0).toObject();
    EXPECT_EQ(page.value("url").toString(), QStringLiteral("content/book/") + file);
    EXPECT_EQ(page.value("mini").toString(), QStringLiteral("miniature/") + thumbFileName(file));
    EXPECT_EQ(page.value("pagename").toString(), file);
    // In the JSON every path uses forward slashes and the page number is a string.
    EXPECT_EQ(page.value("pageNumber").toString(), QStringLiteral("1"));

    // A preview configuration with absolute paths holding & and angle brackets must still parse,
    // with the sound path read back unchanged.
    PageConfig preview;
    preview.style = ConfigStyle::Preview;
    preview.notice = previewNotice(notice);
    preview.soundPath = QStringLiteral("/opt/q&a/Sound/a<b>.mp3");
    preview.coverPath = QStringLiteral("/opt/q&a/ebookObj/content/blank.jpg");
    preview.pages.push_back({QStringLiteral("/books/E1/") + file,
                             QString(),
                             file,
                             QStringLiteral("1"),
                             PageText(),
                             {},
                             0});
    const QByteArray previewText = pageConfigText(preview).toUtf8();
    // value(0) is the ERROR entry when parsing failed, and empty when nothing was read.
    EXPECT_FALSE(xmlValues(previewText).value(0).startsWith(QStringLiteral("ERROR")));
    EXPECT_TRUE(xmlValues(previewText).contains(preview.soundPath));
}

TEST(PreviewConfiguration, EveryPieceEndsWithCrLf) {
    PageConfig config;
    config.style = ConfigStyle::Preview;
    config.notice = previewNotice(QStringLiteral("示範"));
    config.soundPath = QStringLiteral("/opt/qbt/Sound/page_turn.mp3");
    config.coverPath = QStringLiteral("/opt/qbt/ebookObj/content/blank.jpg");
    config.pages.push_back({QStringLiteral("/opt/qbt/MyBooks/E1/E1-00001.jpg"), QString(),
                            QStringLiteral("E1-00001.jpg"), QStringLiteral("01"), PageText(),
                            QString(), 0});
    // Unlike the package form, the preview form ends every line with CR LF, carries no BOM and
    // keeps absolute paths as given; previewNotice follows the given name with a fixed text.
    const QString text = pageConfigText(config);
    EXPECT_EQ(text, QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
                                   "<content width=\"512\" height=\"750\" "
                                   "word=\"示範製作。內容版權屬原著作權人所有，非營利之用！\" "
                                   "pageFlipSound=\"/opt/qbt/Sound/page_turn.mp3\">\r\n"
                                   "\t<course>\r\n"
                                   "\t\t<cover>/opt/qbt/ebookObj/content/blank.jpg</cover>\r\n"
                                   "\t\t<page>\r\n"
                                   "\t\t\t<url>/opt/qbt/MyBooks/E1/E1-00001.jpg</url>\r\n"
                                   "\t\t\t<mini></mini>\r\n"
                                   "\t\t\t<pagename>E1-00001.jpg</pagename>\r\n"
                                   "\t\t\t<pageNumber>01</pageNumber>\r\n"
                                   "\t\t</page>\r\n"
                                   "\t</course>\r\n"
                                   "</content>\r\n"));
}

TEST(PackageFolders, HostileNamesStayInsideTheChosenFolder) {
    QTemporaryDir tmp;
    const QString chosen = tmp.filePath("books");
    QDir().mkpath(chosen);
    struct Case {
        const char* category;
        const char* name;
        const char* folder;  // below the chosen folder
    };
    // Each category and name becomes one path component: slashes, backslashes, colons, wildcards
    // and control characters turn into underscores, blank or dot-only values fall back to fixed
    // default names, and reserved device names get an underscore in front; for example ../../etc
    // comes out as _.._etc.
    const Case cases[] = {
        {"動物", "小熊", "動物/小熊(E1)/"},
        {"..", "..", "未分類/未命名(E1)/"},
        {"../../etc", "a/b\\c", "_.._etc/a_b_c(E1)/"},
        {"C:", "x:y*z?", "C_/x_y_z_(E1)/"},
        {" . ", "\tline\nbreak\x01", "未分類/_line_break_(E1)/"},
        {"", "  ", "未分類/未命名(E1)/"},
        {"CON", "nul", "_CON/_nul(E1)/"},
    };
    for (const Case& c : cases) {
        const QString folder = packageFolderPath(chosen, QString::fromUtf8(c.category),
                                                 QString::fromUtf8(c.name), QStringLiteral("E1"));
        EXPECT_EQ(folder, chosen + u'/' + QString::fromUtf8(c.folder))
            << c.category << " / " << c.name;
        EXPECT_TRUE(liesInside(folder, chosen)) << c.category;
    }
    // A long component is cut to 60 characters.
    EXPECT_EQ(safeFolderComponent(QString(200, QChar(u'長'))).size(), 60);  // fits a file name
    // A folder does not lie inside itself, and a sibling whose name only starts with books does
    // not lie inside books.
    EXPECT_FALSE(liesInside(chosen, chosen));
    EXPECT_FALSE(liesInside(tmp.filePath("books-other/x"), chosen));
    // A category folder that is a link to elsewhere leads outside.
    QDir().mkpath(tmp.filePath("elsewhere"));
    // liesInside follows links, so a category folder that is a link takes the package path out of
    // the chosen folder.
    ASSERT_TRUE(QFile::link(tmp.filePath("elsewhere"), chosen + "/動物"));
    EXPECT_FALSE(liesInside(chosen + QStringLiteral("/動物/小熊(E1)/"), chosen));
}

TEST_F(PackageTest, AShelfCoverIsTheFirstPageThatIsThere) {
    picture("E1-00001.jpg");
    picture("E1-00002.jpg");
    const QString folder = out + QStringLiteral("/小熊(E1)/");
    ASSERT_TRUE(writePackage(input({"E1-00001.jpg", "E1-00002.jpg"}, folder)).status.ok());
    // The shelf cover is the first listed page picture still in content/book, then the template
    // cover; an unreadable PageConfig.xml or a missing package gives an empty path.
    EXPECT_EQ(shelfCoverFile(folder), QDir::cleanPath(folder + "content/book/E1-00001.jpg"));
    QFile::remove(folder + "content/book/E1-00001.jpg");
    EXPECT_EQ(shelfCoverFile(folder), QDir::cleanPath(folder + "content/book/E1-00002.jpg"));
    QFile::remove(folder + "content/book/E1-00002.jpg");
    EXPECT_EQ(shelfCoverFile(folder), QDir::cleanPath(folder + "content/blank.jpg"));
    writeFile(folder + "content/PageConfig.xml", "<not a book");
    EXPECT_TRUE(shelfCoverFile(folder).isEmpty());
    EXPECT_TRUE(shelfCoverFile(tmp.filePath("no/such/package")).isEmpty());
}

TEST(Shelf, BooksGroupedByCategoryInTheListsOrderAndFilteredByName) {
    // set takes column then row, both counted from 1; column 2 is the book name, column 4 the
    // category and column 5 the folder.
    ResultTable list;
    list.reset(5);
    const char* rows[][5] = {{"E6", "沒有分類", "1", "", "/p/6"},
                             {"E2", "落葉", "3", "四季", "/p/2"},
                             {"E3", "Bear 搬家", "0", "動物", "C:\\p\\3"},
                             {"E1", "小熊", "2", "動物", "/p/1"},
                             {"E7", "又是四季", "1", "四季", "/p/7"}};
    for (int r = 0; r < 5; ++r) {
        list.appendRow();
        for (int c = 0; c < 5; ++c) list.set(c + 1, r + 1, QString::fromUtf8(rows[r][c]));
    }
    const auto describe = [](const std::vector<ShelfGroup>& groups) {
        QStringList out;
        for (const ShelfGroup& g : groups) {
            QStringList books;
            for (const ShelfBook& b : g.books)
                books << QStringLiteral("%1@%2").arg(b.name).arg(b.dataRow);
            out << g.category + u':' + books.join(u',');
        }
        return out.join(u' ');
    };
    // A category that comes back later in the list gets a heading of its own there.
    EXPECT_EQ(describe(shelfGroups(list, QString())),
              QStringLiteral(":沒有分類@1 四季:落葉@2 動物:Bear 搬家@3,小熊@4 四季:又是四季@5"));
    // The filter is trimmed, ignores case and matches part of the book name only: 落葉 lies in
    // category 四季 yet is not returned for 四季.
    EXPECT_EQ(describe(shelfGroups(list, QStringLiteral(" bear "))),
              QStringLiteral("動物:Bear 搬家@3"));
    EXPECT_EQ(describe(shelfGroups(list, QStringLiteral("四季"))),
              QStringLiteral("四季:又是四季@5"));
    EXPECT_TRUE(shelfGroups(list, QStringLiteral("沒有這本")).empty());
    // The third group is 動物, and its second book takes its folder from column 5.
    EXPECT_EQ(shelfGroups(list, QString())[2].books[1].folder, QStringLiteral("/p/1"));
}

// The texts travel in a file of our own, exactly as typed, page by page (a page whose picture
// is missing has none), while the page configuration stays byte for byte what it was.
TEST_F(PackageTest, TextsTravelBesideAnUnchangedPageConfiguration) {
    picture("E1-00001.jpg");
    picture("E1-00003.jpg");
    const QString plain =
        packageFolderPath(out, QStringLiteral("動物"), QStringLiteral("甲"), "E1");
    const QString withTexts =
        packageFolderPath(out, QStringLiteral("動物"), QStringLiteral("乙"), "E1");
    // E1-00002.jpg has no picture, so it is skipped together with its texts.
    const QStringList files = {"E1-00001.jpg", "E1-00002.jpg", "E1-00003.jpg"};
    ASSERT_TRUE(writePackage(input(files, plain)).status.ok());
    PackageInput in = input(files, withTexts);
    // The text mixes XML and JSON specials, path characters, a character outside the Basic
    // Multilingual Plane, vertical punctuation and a line break, and must read back exactly.
    const QString hostile = QStringLiteral("\"小熊\" & <b>'朋友'</b> ../..\\ 😀 ︵直排︶\n第二行");
    // One entry per listed file, so the second entry belongs to the missing page and disappears.
    in.pageTexts = {{hostile, QStringLiteral("熊坐在草地上"), false},
                    {QStringLiteral("遺失"), QString(), false},
                    {QString(), QString(), true}};
    in.title = QStringLiteral("小熊 & \"朋友\"");
    ASSERT_TRUE(writePackage(in).status.ok());
    EXPECT_EQ(readFile(withTexts + "content/PageConfig.xml"),
              readFile(plain + "content/PageConfig.xml"));

    const std::optional<BookTexts> book = readBookTexts(withTexts);
    ASSERT_TRUE(book.has_value());
    EXPECT_EQ(book->title, in.title);
    EXPECT_EQ(book->creator, QStringLiteral("示範"));
    EXPECT_EQ(book->rights, in.notice);
    EXPECT_EQ(book->language, QStringLiteral("zh-Hant"));
    // Two pages remain, numbered 1 and 3: the missing page leaves a gap instead of renumbering.
    ASSERT_EQ(book->pages.size(), 2u);
    EXPECT_EQ(book->pages[0].number, QStringLiteral("1"));
    EXPECT_EQ(book->pages[0].file, QStringLiteral("E1-00001.jpg"));
    EXPECT_EQ(book->pages[0].texts, in.pageTexts[0]);
    EXPECT_EQ(book->pages[1].number, QStringLiteral("3"));
    EXPECT_EQ(book->pages[1].texts, in.pageTexts[2]);
    // PageTexts.json carries no BOM, unlike PageConfig.xml.
    EXPECT_FALSE(readFile(withTexts + "content/PageTexts.json").startsWith("\xEF\xBB\xBF"));
    // The browser player's script carries them too.
    EXPECT_TRUE(QString::fromUtf8(readFile(withTexts + "content/PageConfig.js"))
                    .contains(QStringLiteral("熊坐在草地上")));
    // An older package without the file has no texts.
    QFile::remove(plain + "content/PageTexts.json");
    // Without PageTexts.json there is no value at all rather than an empty book.
    EXPECT_FALSE(readBookTexts(plain).has_value());
}

// A page's voice goes into the package under its page number and is listed with its texts; a
// page without one (or whose file is gone) has none.
TEST_F(PackageTest, VoicesTravelUnderTheirPageNumbers) {
    for (const char* f : {"E1-00001.jpg", "E1-00002.jpg", "E1-00003.jpg"}) picture(f);
    // Only page 1 gets a voice file; the voice listed for page 3 has none.
    writeFile(pictures + QStringLiteral("/E1-00001v.mp3"), "voice one");
    const QString folder =
        packageFolderPath(out, QStringLiteral("動物"), QStringLiteral("小熊"), "E1");
    PackageInput in = input({"E1-00001.jpg", "E1-00002.jpg", "E1-00003.jpg"}, folder);
    // Each entry pairs a voice file in the picture folder with its length in seconds; an empty
    // entry means no voice.
    in.pageVoices = {{QStringLiteral("E1-00001v.mp3"), 2.5},
                     {},
                     {QStringLiteral("E1-00003v.mp3"), 1.0}};  // its file is gone
    ASSERT_TRUE(writePackage(in).status.ok());
    // The voice is copied under its page number, so page 1 gives 1.mp3, and no other voice file
    // appears.
    EXPECT_EQ(readFile(folder + "content/voice/1.mp3"), "voice one");
    EXPECT_EQ(QDir(folder + "content/voice").entryList(QDir::Files), QStringList{u"1.mp3"_qs});
    const std::optional<BookTexts> book = readBookTexts(folder);
    ASSERT_TRUE(book.has_value());
    ASSERT_EQ(book->pages.size(), 3u);
    // The listed path is relative to the package with forward slashes, and the length is kept as
    // given.
    EXPECT_EQ(book->pages[0].voice, QStringLiteral("content/voice/1.mp3"));
    EXPECT_EQ(book->pages[0].voiceSeconds, 2.5);
    // A page without a voice entry and a page whose voice file is gone both list an empty voice.
    EXPECT_TRUE(book->pages[1].voice.isEmpty());
    EXPECT_TRUE(book->pages[2].voice.isEmpty());
}
