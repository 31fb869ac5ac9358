/*
 * Tests the catalog upgrade and the page texts and voices kept beside the picture rows. Each test
 * starts from a fresh temporary install that seedOldCatalog fills with rows as they stood before
 * any added table. upgradeCatalog then runs straight on the file and reports whether it upgraded,
 * the backup it made and any error. Only after that is a Database opened on the file for
 * savePageTexts, readPageTexts, savePageVoice and the rest. Each test that opens a Database ends
 * by checking that no dialog was recorded, so a database error box would fail it.
 */
#include "database.h"
#include "page_texts.h"
#include "page_voices.h"
#include "pictures.h"
#include "publish_sql.h"
#include "scripted_dialogs.h"
#include "test_support.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <unistd.h>
#include <cstdlib>

using namespace qbt;

namespace {

// Key of the seeded book with two pictures; the second seeded book has one picture and shows that
// rows of other books stay.
const QString kBook = QStringLiteral("202612130001");

// A catalog as it was before any table of our own: two books, three pictures.
void seedOldCatalog(const QString& file) {
    // Writes through runSqlDirect rather than a Database, so the seed is in place before any
    // upgrade. Each %1 becomes kBook, giving EBOOK_T01 three rows: PIC_ID 1 and 2 of kBook and
    // PIC_ID 1 of the other book.
    test::runSqlDirect(
        file,
        QStringLiteral(
            "insert into EBOOK_M02 (EBOOK_ID,EBOOK_NM,EBOOK_KIND_ID,SORT_ID,EBOOK_PATH) values "
            "('%1','小熊的一天','k',0,''),('202612130002','第二本','k',0,'');"
            "insert into EBOOK_T01 (EBOOK_ID,PIC_ID,PIC_NM,PIC_FILE,SORT_ID) values "
            "('%1',1,'','%1_1.jpg',1),('%1',2,'','%1_2.jpg',2),"
            "('202612130002',1,'','202612130002_1.jpg',1);")
            .arg(kBook));
}

// SHA-256 of the whole file, used to show that a call left the catalog byte for byte as it was.
QByteArray fileHash(const QString& path) {
    QFile f(path);
    // An unreadable file gives an empty array, so two unreadable files would compare equal.
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256);
}

}  // namespace

// An old catalog is upgraded once, after a backup copy that holds every row, and every
// statement on the catalog's own tables still runs.
TEST(CatalogUpgrade, KeepsTheRowsAfterABackupAndRunsOnce) {
    test::TempInstall install;
    const QString file = install.databaseFile();
    seedOldCatalog(file);

    // The seed has user_version 0, so this first run must upgrade.
    const CatalogUpgrade first = upgradeCatalog(file);
    EXPECT_TRUE(first.upgraded);
    EXPECT_TRUE(first.error.isEmpty()) << first.error.toStdString();
    // The backup sits in the catalog's own folder, still holds all three picture rows and has no
    // page-text table yet.
    ASSERT_TRUE(QFileInfo::exists(first.backupFile));
    EXPECT_EQ(QFileInfo(first.backupFile).absolutePath(), QFileInfo(file).absolutePath());
    EXPECT_EQ(
        test::readSqlDirect(first.backupFile, QStringLiteral("select count(*) from EBOOK_T01")),
        QStringLiteral("3"));
    EXPECT_EQ(test::readSqlDirect(first.backupFile,
                                  QStringLiteral("select count(*) from sqlite_master where "
                                                 "name='EBOOK_T01_TEXT'")),
              QStringLiteral("0"));
    EXPECT_EQ(test::readSqlDirect(file, QStringLiteral("select count(*) from EBOOK_T01")),
              QStringLiteral("3"));
    // user_version 2 marks the fully upgraded catalog; a catalog at 1 goes on to 2 in the voices
    // test below.
    EXPECT_EQ(test::readSqlDirect(file, QStringLiteral("PRAGMA user_version")),
              QStringLiteral("2"));
    // No '.part' file may be left beside the backup once the upgrade is done.
    EXPECT_FALSE(QFileInfo::exists(first.backupFile + QStringLiteral(".part")));

    const QByteArray upgraded = fileHash(file);
    // A second run on an upgraded file reports neither an upgrade nor an error and must not change
    // a byte.
    const CatalogUpgrade second = upgradeCatalog(file);
    EXPECT_FALSE(second.upgraded);
    EXPECT_TRUE(second.error.isEmpty());
    EXPECT_EQ(fileHash(file), upgraded);

    ScriptedDialogs dialogs;
    Database db(file, QStringLiteral("QBT_Publish"), dialogs);
    ASSERT_TRUE(db.openDatabase());
    EXPECT_TRUE(hasPageTexts(db));
    // The fixed clock gives the insert below a known modify date and time.
    test::FixedClock clock(QDateTime(QDate(2026, 12, 13), QTime(9, 30, 0)));
    ResultTable table;
    // The catalog's existing statements must still run on the upgraded file: the package pictures,
    // read with two columns, are kBook's two pictures, and the e-book list and a picture insert
    // also succeed.
    EXPECT_TRUE(db.queryTable(sql::packagePictures(kBook), 2, table));
    EXPECT_EQ(table.rowCount(), 2);
    EXPECT_TRUE(db.queryTable(sql::ebookList(QString()), 4, table));
    EXPECT_TRUE(db.executeSql(
        sql::pictureInsert(kBook, 3, QStringLiteral("x_3.jpg"), 3, QStringLiteral("T01"), clock)));
    db.closeStatement();
    EXPECT_TRUE(dialogs.records().empty());
}

// Texts round-trip exactly, whatever they hold; an emptied page loses its row; a picture row
// deleted by any statement takes its texts along, so a picture number given out again starts
// without texts.
TEST(PageTexts, RoundTripAndGoWithTheirPictures) {
    test::TempInstall install;
    const QString file = install.databaseFile();
    seedOldCatalog(file);
    ASSERT_TRUE(upgradeCatalog(file).error.isEmpty());
    ScriptedDialogs dialogs;
    Database db(file, QStringLiteral("QBT_Publish"), dialogs);
    ASSERT_TRUE(db.openDatabase());
    test::FixedClock clock(QDateTime(QDate(2026, 12, 13), QTime(9, 30, 0)));

    // Quotes, markup, path characters, an emoji, vertical punctuation and a line break: all must
    // come back unchanged.
    const QString hostile =
        QStringLiteral("'小熊' & <b>\"朋友\"</b> ../..\\/ 😀 ︵直排︶ 「」\n第二行");
    PageTexts texts;
    // Keyed by PIC_ID; each entry holds a page text, a description and a flag.
    texts[1] = {hostile, QStringLiteral("一隻棕色的熊坐在草地上"), false};
    // Page 2 has 5000 characters, an empty description and the flag set, so length and the flag
    // are checked too.
    texts[2] = {QString(5000, QChar(u'長')), QString(), true};
    ASSERT_TRUE(savePageTexts(db, kBook, texts, QStringLiteral("T01"), clock));
    PageTexts back;
    ASSERT_TRUE(readPageTexts(db, kBook, back));
    EXPECT_EQ(back, texts);

    PageTexts emptied;
    // A default PageText empties page 2, and the save drops its row rather than storing blanks.
    // Page 1 is absent from this map and keeps its row.
    emptied[2] = PageText();
    ASSERT_TRUE(savePageTexts(db, kBook, emptied, QStringLiteral("T01"), clock));
    ASSERT_TRUE(readPageTexts(db, kBook, back));
    EXPECT_EQ(back.size(), 1u);
    EXPECT_EQ(back[1].text, hostile);

    // The catalog's own statements delete the picture rows, and the book.
    ASSERT_TRUE(db.executeSql(sql::pictureDelete(kBook, QStringLiteral("1"))));
    db.closeStatement();
    // Deleting picture 1 with the catalog's own statement removed its text row as well.
    ASSERT_TRUE(readPageTexts(db, kBook, back));
    EXPECT_TRUE(back.empty());
    // Only page 2 is saved again, so the book-wide delete below has a text row to remove.
    texts.erase(1);
    ASSERT_TRUE(savePageTexts(db, kBook, texts, QStringLiteral("T01"), clock));
    // ebookDeletes gives statements for EBOOK_M02 and EBOOK_T01; the text of page 2 goes with the
    // picture rows.
    ASSERT_TRUE(db.runBatch(sql::ebookDeletes({kBook})));
    ASSERT_TRUE(readPageTexts(db, kBook, back));
    EXPECT_TRUE(back.empty());
    EXPECT_TRUE(dialogs.records().empty());
}

// A catalog that cannot be written is not touched: no backup, the same bytes, a message.
TEST(CatalogUpgrade, LeavesAReadOnlyCatalogAsItWas) {
    test::TempInstall install;
    const QString file = install.databaseFile();
    seedOldCatalog(file);
    const QByteArray before = fileHash(file);
    // The folder's files are listed first, to show afterwards that no backup or partial file was
    // made.
    const QStringList was = QDir(QFileInfo(file).absolutePath()).entryList(QDir::Files);
    // The superuser writes through permissions: an immutable file stops it too.
    const bool root = geteuid() == 0;
    // Single quotes keep the path whole in the shell command; encodeName gives its bytes in the
    // local encoding.
    const QByteArray quoted = "'" + QFile::encodeName(file) + "'";
    if (root) {
        // chattr +i needs a file system with the immutable flag. Where it fails, the test is
        // skipped rather than run with a writable file.
        if (std::system(("chattr +i " + quoted + " 2>/dev/null").constData()) != 0)
            GTEST_SKIP() << "no immutable files on this file system";
    } else {
        // Owner read only: an ordinary user can no longer write the catalog.
        QFile::setPermissions(file, QFileDevice::ReadOwner);
    }
    const CatalogUpgrade result = upgradeCatalog(file);
    // Write access is restored straight after the call, before any check can stop the test.
    if (root) std::system(("chattr -i " + quoted).constData());
    QFile::setPermissions(file, QFileDevice::ReadOwner | QFileDevice::WriteOwner);

    EXPECT_FALSE(result.upgraded);
    // The error must carry the message that tells the user the catalog cannot be upgraded.
    EXPECT_TRUE(result.error.contains(QStringLiteral("資料庫無法升級")))
        << result.error.toStdString();
    EXPECT_EQ(fileHash(file), before);
    EXPECT_EQ(QDir(QFileInfo(file).absolutePath()).entryList(QDir::Files), was);
    // user_version is still 0: nothing was upgraded.
    EXPECT_EQ(test::readSqlDirect(file, QStringLiteral("PRAGMA user_version")),
              QStringLiteral("0"));
}

// A catalog of the first upgrade (page texts) goes on to the voices, texts kept, after a backup
// of its own; voices are recorded, replaced, removed, and go with their picture rows.
TEST(PageVoices, AreRecordedAndGoWithTheirPictures) {
    test::TempInstall install;
    const QString file = install.databaseFile();
    seedOldCatalog(file);
    // Builds a catalog as the first upgrade leaves it: the page-text table with one text for page
    // 1, at user_version 1.
    test::runSqlDirect(
        file, QStringLiteral(
                  "CREATE TABLE EBOOK_T01_TEXT (EBOOK_ID TEXT NOT NULL, PIC_ID INTEGER NOT NULL,"
                  " PAGE_TEXT TEXT NOT NULL DEFAULT '', PIC_DESC TEXT NOT NULL DEFAULT '',"
                  " DECORATIVE INTEGER NOT NULL DEFAULT 0, MODIFY_ID TEXT, MODIFY_DATE TEXT,"
                  " MODIFY_TIME TEXT, PRIMARY KEY (EBOOK_ID, PIC_ID));"
                  "insert into EBOOK_T01_TEXT (EBOOK_ID,PIC_ID,PAGE_TEXT) values ('%1',1,'留著');"
                  "PRAGMA user_version=1;")
                  .arg(kBook));
    const CatalogUpgrade upgrade = upgradeCatalog(file);
    ASSERT_TRUE(upgrade.upgraded) << upgrade.error.toStdString();
    // The backup is named after target version 2 and holds the catalog as it was at version 1.
    EXPECT_TRUE(upgrade.backupFile.endsWith(QStringLiteral("QBDATA.before-upgrade-2.db")));
    EXPECT_EQ(test::readSqlDirect(upgrade.backupFile, QStringLiteral("PRAGMA user_version")),
              QStringLiteral("1"));
    // The text stored before this upgrade survives it.
    EXPECT_EQ(test::readSqlDirect(file, QStringLiteral("select PAGE_TEXT from EBOOK_T01_TEXT")),
              QStringLiteral("留著"));

    ScriptedDialogs dialogs;
    Database db(file, QStringLiteral("QBT_Publish"), dialogs);
    ASSERT_TRUE(db.openDatabase());
    test::FixedClock clock(QDateTime(QDate(2026, 12, 13), QTime(9, 30, 0)));
    // voiceFileName turns the picture's '.jpg' into 'v.mp3' and keeps the key and page number.
    EXPECT_EQ(voiceFileName(QStringLiteral("202612130001_2.jpg")),
              QStringLiteral("202612130001_2v.mp3"));
    // A PageVoice is a file name and a decimal value. The second save for page 2 replaces the
    // first rather than adding a row.
    ASSERT_TRUE(savePageVoice(db, kBook, 2, {QStringLiteral("a_2v.mp3"), 3.25}, u"T01"_qs, clock));
    ASSERT_TRUE(savePageVoice(db, kBook, 2, {QStringLiteral("b_2v.mp3"), 4.5}, u"T01"_qs, clock));
    PageVoices voices;
    ASSERT_TRUE(readPageVoices(db, kBook, voices));
    ASSERT_EQ(voices.size(), 1u);
    EXPECT_EQ(voices[2], (PageVoice{QStringLiteral("b_2v.mp3"), 4.5}));
    // pageVoicesInPageOrder gives one entry per picture in page order, with an empty file name
    // where a page has no voice: page 1 first, then page 2 with b_2v.mp3.
    const std::vector<PageVoice> ordered = pageVoicesInPageOrder(db, kBook);
    ASSERT_EQ(ordered.size(), 2u);
    EXPECT_TRUE(ordered[0].file.isEmpty());
    EXPECT_EQ(ordered[1].file, QStringLiteral("b_2v.mp3"));

    // removePageVoice drops page 2's row, leaving the book without voices.
    ASSERT_TRUE(removePageVoice(db, kBook, 2));
    ASSERT_TRUE(readPageVoices(db, kBook, voices));
    EXPECT_TRUE(voices.empty());
    ASSERT_TRUE(savePageVoice(db, kBook, 1, {QStringLiteral("a_1v.mp3"), 2}, u"T01"_qs, clock));
    // As with texts, deleting picture 1 with the catalog's statement takes its voice along.
    ASSERT_TRUE(db.executeSql(sql::pictureDelete(kBook, QStringLiteral("1"))));
    db.closeStatement();
    ASSERT_TRUE(readPageVoices(db, kBook, voices));
    EXPECT_TRUE(voices.empty());
    EXPECT_TRUE(dialogs.records().empty());
}
