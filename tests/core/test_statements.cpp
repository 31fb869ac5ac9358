// Every statement text the windows build, run unchanged against the delivered catalog: each one
// must run without the database error box and give the rows its window relies on.

#include "statement_texts.h"

using namespace qbt;
using namespace qbt::test::statements;

// The case tables read best one case to a block.
// clang-format off

TEST_F(Statements, CategoryList) {
    // Lists only rows a statement under test changed: seeded rows carry MODIFY_ID 'SEED' until a
    // write stamps them with kUser.
    const QString changed = QStringLiteral(
        " select EBOOK_KIND_ID,EBOOK_KIND_DESC,SORT_ID,ENTRY_ID,MODIFY_ID,MODIFY_DATE,MODIFY_TIME"
        " from EBOOK_M01 where MODIFY_ID<>'SEED' order by EBOOK_KIND_ID");
    // Each case gives a name, how to run the text, the text, the number of columns to read and the
    // rows expected; a write also lists follow-up queries with their own columns and rows. SORT_ID
    // sorts as a number, so 12.5 comes after 3, and the last list column counts each category's
    // e-books. The save trims the name, and Animals, now tied at 12.5 with Favourites, lists after
    // it.
    runAll({
        {"category list: SORT_ID numerically, ties by newest key, e-book counts", Run::Table,
         categoryListQuery(), 4,
         {row({kSeasons, "季節", "1", "2"}), row({kFestivals, "節日", "2", "2"}),
          row({kAnimals, "動物", "2", "5"}), row({kStories, "故事", "3", "0"}),
          row({kFavourites, "老師's 最愛", "12.5", "0"})}},
        {"category choice list: ties by oldest key", Run::Table, categoryTableQuery(), 2,
         {row({kSeasons, "季節"}), row({kAnimals, "動物"}), row({kFestivals, "節日"}),
          row({kStories, "故事"}), row({kFavourites, "老師's 最愛"})}},
        {"category save: name with apostrophe, decimal sort number", Run::Write,
         categoryUpdate(kAnimals, "  小動物's 家 ", "12.5"), 0, {},
         {{changed, 7,
           {row({kAnimals, "小動物's 家", "12.5", "SEED", "T01", "20261212", "141500"})}},
          {categoryListQuery(), 4,
           {row({kSeasons, "季節", "1", "2"}), row({kFestivals, "節日", "2", "2"}),
            row({kStories, "故事", "3", "0"}), row({kFavourites, "老師's 最愛", "12.5", "0"}),
            row({kAnimals, "小動物's 家", "12.5", "5"})}}}},
    });

    // The add-category dialog makes each key just before its insert.
    const QString firstKey = QStringLiteral("202612120001");
    // Keys are the day as yyyyMMdd followed by a four-digit count. Because the next key is found
    // from the rows already stored, each insert must run before the next key is asked for.
    const QString secondKey = QStringLiteral("202612120002");
    EXPECT_EQ(newDailyKey(db, "EBOOK_M01", "EBOOK_KIND_ID", "", kNow), firstKey);
    run({"add-category insert", Run::Write, categoryInsert(firstKey, "  繪本 ", "0")});
    EXPECT_EQ(newDailyKey(db, "EBOOK_M01", "EBOOK_KIND_ID", "", kNow), secondKey);
    // Reads the rows this test inserted by their ENTRY_ID, with all the entry and modify stamps.
    const QString added = QStringLiteral(
        " select EBOOK_KIND_ID,EBOOK_KIND_DESC,SORT_ID,ENTRY_ID,ENTRY_DATE,ENTRY_TIME,MODIFY_ID,"
        "MODIFY_DATE,MODIFY_TIME from EBOOK_M01 where ENTRY_ID='T01' order by EBOOK_KIND_ID");
    // An insert trims the name and stamps both entry and modify columns with kUser and kNow; 繪本,
    // with sort 0, heads the category list. Deleting two categories leaves all 11 e-books in
    // EBOOK_M02.
    runAll({
        {"add-category insert: apostrophe, sort number 7", Run::Write,
         categoryInsert(secondKey, "Amy's 分類", "7"), 0, {},
         {{added, 9,
           {row({firstKey, "繪本", "0", "T01", "20261212", "141500", "T01", "20261212", "141500"}),
            row({secondKey, "Amy's 分類", "7", "T01", "20261212", "141500", "T01", "20261212",
                 "141500"})}}}},
        {"category list with the new rows", Run::Table, categoryListQuery(), 4,
         {row({firstKey, "繪本", "0", "0"}), row({kSeasons, "季節", "1", "2"}),
          row({kFestivals, "節日", "2", "2"}), row({kStories, "故事", "3", "0"}),
          row({secondKey, "Amy's 分類", "7", "0"}),
          row({kFavourites, "老師's 最愛", "12.5", "0"}),
          row({kAnimals, "小動物's 家", "12.5", "5"})}},
        {"category delete of two keys: e-books untouched", Run::Write,
         deleteMarked("EBOOK_M01", "EBOOK_KIND_ID", {firstKey, kFavourites}), 0, {},
         {{categoryTableQuery(), 2,
           {row({kSeasons, "季節"}), row({kFestivals, "節日"}), row({kStories, "故事"}),
            row({secondKey, "Amy's 分類"}), row({kAnimals, "小動物's 家"})}},
          {" select count(*) from EBOOK_M02", 1, {"11"}}}},
    });
    EXPECT_TRUE(dialogs.records().empty());
}

TEST_F(Statements, EbookList) {
    const QString changed = QStringLiteral(
        " select EBOOK_ID,EBOOK_NM,EBOOK_KIND_ID,SORT_ID,ENTRY_ID,MODIFY_ID,MODIFY_DATE,"
        "MODIFY_TIME from EBOOK_M02 where MODIFY_ID<>'SEED' order by EBOOK_ID");
    // Tom's row as it reads after the save below: sort 3, category Festivals.
    const std::string tomRow = row({kTom, "Tom's 冬天", "0", "節日", "3", kFestivals});
    // As the rows show, the e-book list reads key, name, picture count, category name, sort number
    // and category key. It lists e-books whose path is '' or NULL, and a category that no longer
    // exists shows an empty name. The name filter is trimmed, and its apostrophe matches; Ann's
    // has a path and stays out.
    runAll({
        {"unfinished e-books: '' and NULL path, lost category as empty name", Run::Table,
         ebookListQuery(), 6, {kRainRow, kTomRow, kBearRow, kWinterRow, kSpringRow}},
        {"category filter", Run::Table, ebookListQuery(kAnimals), 6, {kBearRow, kSpringRow}},
        {"name filter with an apostrophe, generated Ann's left out", Run::Table,
         ebookListQuery({}, "  's "), 6, {kTomRow}},
        {"name filter", Run::Table, ebookListQuery({}, "天"), 6,
         {kTomRow, kBearRow, kWinterRow, kSpringRow}},
        {"category and name filter", Run::Table, ebookListQuery(kAnimals, "天"), 6,
         {kBearRow, kSpringRow}},
        {"category without e-books", Run::Table, ebookListQuery(kFavourites), 6, {}},
        {"e-book save: name, category, sort number tying with 冬天", Run::Write,
         ebookUpdate(kTom, "Tom's 冬天", kFestivals, "3"), 0, {},
         {{changed, 8,
           {row({kTom, "Tom's 冬天", kFestivals, "3", "SEED", "T01", "20261212", "141500"})}},
          {ebookListQuery(), 6, {kRainRow, kBearRow, kWinterRow, tomRow, kSpringRow}}}},
    });

    // The add-e-book dialog makes each key just before its insert.
    const QString firstKey = QStringLiteral("202612120001");
    const QString secondKey = QStringLiteral("202612120002");
    EXPECT_EQ(newDailyKey(db, "EBOOK_M02", "EBOOK_ID", "", kNow), firstKey);
    run({"add-e-book insert", Run::Write, ebookInsert(firstKey, "  Amy's 新書 ", kStories)});
    EXPECT_EQ(newDailyKey(db, "EBOOK_M02", "EBOOK_ID", "", kNow), secondKey);
    // Tests for NULL tell an empty path from a NULL one.
    const QString added = QStringLiteral(
        " select EBOOK_ID,EBOOK_NM,EBOOK_PIC_NUM,EBOOK_KIND_ID,EBOOK_SOUND,SORT_ID,EBOOK_PATH,"
        "EBOOK_PATH is null,COPYRIGHT is null,ENTRY_ID,ENTRY_DATE,ENTRY_TIME,MODIFY_ID,"
        "MODIFY_DATE,MODIFY_TIME from EBOOK_M02 where ENTRY_ID='T01' order by EBOOK_ID");
    const std::string newRow = row({secondKey, "小雨", "0", "季節", "0", kSeasons});
    const std::string amyRow = row({firstKey, "Amy's 新書", "0", "故事", "0", kStories});
    runAll({
        {"add-e-book insert: PIC_NUM 0, sound 1, sort 0, path '' not NULL", Run::Write,
         ebookInsert(secondKey, "小雨", kSeasons), 0, {},
         {{added, 15,
           {row({firstKey, "Amy's 新書", "0", kStories, "1", "0", "", "0", "1",
                 "T01", "20261212", "141500", "T01", "20261212", "141500"}),
            row({secondKey, "小雨", "0", kSeasons, "1", "0", "", "0", "1",
                 "T01", "20261212", "141500", "T01", "20261212", "141500"})}},
          {ebookListQuery(), 6,
           {newRow, amyRow, kRainRow, kBearRow, kWinterRow, tomRow, kSpringRow}}}},
        {"e-book delete of two keys: rows of EBOOK_M02 only", Run::Write,
         deleteMarked("EBOOK_M02", "EBOOK_ID", {kBear, kRain}), 0, {},
         {{ebookListQuery(), 6, {newRow, amyRow, kWinterRow, tomRow, kSpringRow}},
          {kPicturesPerEbook, 2, {row({kTrip, "2"}), row({kBear, "3"}), row({kRain, "1"})}}}},
        {"e-book delete of two keys: their pictures", Run::Write,
         deleteMarked("EBOOK_T01", "EBOOK_ID", {kBear, kRain}), 0, {},
         {{kPicturesPerEbook, 2, {row({kTrip, "2"})}}}},
    });
    EXPECT_TRUE(dialogs.records().empty());
}

TEST_F(Statements, SoundList) {
    const QString changed = QStringLiteral(
        " select EBOOK_ID,EBOOK_SOUND,MODIFY_ID,MODIFY_DATE,MODIFY_TIME"
        " from EBOOK_M02 where MODIFY_ID<>'SEED' order by EBOOK_ID");
    // The sound table as delivered: key, name and file, in the table's list order.
    const Rows delivered = {
        row({"1", "翻頁聲", "page_turn.mp3"}), row({"2", "風鈴", "wind_chime.mp3"}),
        row({"3", "小木琴", "xylophone.mp3"}), row({"4", "水滴", "water_drop.mp3"}),
        row({"5", "小鈴鐺", "little_bell.mp3"})};
    const QString newKey = QStringLiteral("202612120001");
    // Sound keys are found in EBOOK_SOUND whether stored bare or quoted; Spring's key 9 matches no
    // sound and gives an empty name. soundUpdate writes the key quoted, while a new e-book starts
    // with the bare key 1. The extra sound's key '0' lists just before the sound it ties with.
    runAll({
        {"sound table as delivered", Run::Table, soundTableQuery(), 3, delivered},
        {"sound list: bare and quoted keys found, unknown key gives no name", Run::Table,
         soundListQuery(), 4,
         {row({kRain, "下雨了", "2", "風鈴"}), row({kTom, "Tom's 秋天", "3", "小木琴"}),
          row({kBear, "小熊的一天", "1", "翻頁聲"}), row({kWinter, "冬天", "5", "小鈴鐺"}),
          row({kSpring, "春天來了", "9", ""})}},
        {"sound list, category filter", Run::Table, soundListQuery(kAnimals), 4,
         {row({kBear, "小熊的一天", "1", "翻頁聲"}), row({kSpring, "春天來了", "9", ""})}},
        {"sound list, name filter with an apostrophe", Run::Table, soundListQuery({}, "'s"), 4,
         {row({kTom, "Tom's 秋天", "3", "小木琴"})}},
        {"sound save writes a quoted key", Run::Write, soundUpdate(kBear, "4"), 0, {},
         {{changed, 5, {row({kBear, "4", "T01", "20261212", "141500"})}},
          {soundListQuery(kAnimals), 4,
           {row({kBear, "小熊的一天", "4", "水滴"}), row({kSpring, "春天來了", "9", ""})}}}},
        {"a new e-book starts with the bare sound key 1", Run::Write,
         ebookInsert(newKey, "新書", kAnimals), 0, {},
         {{soundListQuery(kAnimals), 4,
           {row({newKey, "新書", "1", "翻頁聲"}), row({kBear, "小熊的一天", "4", "水滴"}),
            row({kSpring, "春天來了", "9", ""})}}}},
        {"sound save of the quoted key 1 over an unknown one", Run::Write,
         soundUpdate(kSpring, "1"), 0, {},
         {{soundListQuery(kAnimals), 4,
           {row({newKey, "新書", "1", "翻頁聲"}), row({kBear, "小熊的一天", "4", "水滴"}),
            row({kSpring, "春天來了", "1", "翻頁聲"})}},
          {" select count(*) from EBOOK_M02 where EBOOK_SOUND='1'", 1, {"8"}}}},
        // Not a window's statement: a sound sharing sort number 3 shows the key tie-break.
        {"extra sound", Run::Write,
         "insert into EBOOK_C01 (SOUND_ID,SOUND_NM,SOUND_FILE,SORT_ID)"
         " values ('0','鼓聲','drum.mp3',3)", 0, {},
         {{soundTableQuery(), 3,
           {delivered[0], delivered[1], row({"0", "鼓聲", "drum.mp3"}), delivered[2],
            delivered[3], delivered[4]}}}},
    });
    EXPECT_TRUE(dialogs.records().empty());
}

TEST_F(Statements, Pictures) {
    // Bear's pages with their stamps, in the picture list's order.
    const QString bearPages = QStringLiteral(
        " select PIC_ID,SORT_ID,ENTRY_ID,MODIFY_ID,MODIFY_DATE,MODIFY_TIME"
        " from EBOOK_T01 where EBOOK_ID='202612050001' order by SORT_ID,PIC_ID");
    const QString tomPicture = QStringLiteral(
        " select PIC_ID,PIC_NM,PIC_FILE,SORT_ID,ENTRY_ID,ENTRY_DATE,ENTRY_TIME,MODIFY_ID,"
        "MODIFY_DATE,MODIFY_TIME,PIC_NM is null from EBOOK_T01 where EBOOK_ID='202612050002'");
    // The file names the seeded and imported pictures are expected to carry.
    const QString b1 = pictureFile(kBear, 1), b2 = pictureFile(kBear, 2),
                  b12 = pictureFile(kBear, 12), b13 = pictureFile(kBear, 13),
                  t1 = pictureFile(kTom, 1);
    // Pictures list by SORT_ID with PIC_ID breaking ties, so Bear's order is 2, 12, 1. Both
    // highest queries give 0 for a book without pictures. An import numbers the picture and its
    // page as highest + 1, and the e-book list then counts 4 pictures for Bear.
    runAll({
        {"lblEbookNM", Run::Value, ebookNameQuery(kTom), 0, {"Tom's 秋天"}},
        {"picture list in page order, PIC_ID as tie-break", Run::Table,
         pictureListQuery(kBear), 3,
         {row({"2", "", b2}), row({"12", "", b12}), row({"1", "", b1})}},
        {"picture list of an e-book without pictures", Run::Table, pictureListQuery(kTom), 3,
         {}},
        {"highest PIC_ID", Run::Value, highestQuery(kHighestPicId, kBear), 0, {"12"}},
        {"highest SORT_ID", Run::Value, highestQuery(kHighestSortId, kBear), 0, {"10"}},
        {"highest PIC_ID without pictures", Run::Value, highestQuery(kHighestPicId, kTom), 0,
         {"0"}},
        {"highest SORT_ID without pictures", Run::Value, highestQuery(kHighestSortId, kTom), 0,
         {"0"}},
        {"import: first picture of an e-book numbered 1", Run::Write,
         pictureInsert(kTom, 0 + 1, t1, 0 + 1), 0, {},
         {{pictureListQuery(kTom), 3, {row({"1", "", t1})}},
          {tomPicture, 11,
           {row({"1", "", t1, "1", "T01", "20261212", "141500", "T01", "20261212", "141500",
                 "0"})}}}},
        {"highest PIC_ID after the first import", Run::Value, highestQuery(kHighestPicId, kTom),
         0, {"1"}},
        {"highest SORT_ID after the first import", Run::Value,
         highestQuery(kHighestSortId, kTom), 0, {"1"}},
        {"import: next picture after the highest numbers", Run::Write,
         pictureInsert(kBear, 12 + 1, b13, 10 + 1), 0, {},
         {{pictureListQuery(kBear), 3,
           {row({"2", "", b2}), row({"12", "", b12}), row({"1", "", b1}), row({"13", "", b13})}},
          {ebookListQuery(kAnimals), 6,
           {row({kBear, "小熊的一天", "4", "動物", "0", kAnimals}), kSpringRow}}}},
    });

    // The quick sort saves the shown order 13, 1, 2, 12 as SORT_ID 1..4.
    const int shownOrder[] = {13, 1, 2, 12};
    // sortUpdate(page, book, PIC_ID): picture 13 gets SORT_ID 1, and pictures 1, 2 and 12 get 2 to
    // 4.
    for (int i = 1; i <= 4; ++i)
        run({"quick-sort renumbering", Run::Write, sortUpdate(i, kBear, shownOrder[i - 1])});
    // Pictures 1, 2 and 12 keep their SEED stamps, so renumbering writes SORT_ID alone; picture 13
    // carries T01 from its import. The delete then removes only Bear's PIC_ID 1, and the other
    // books keep their picture 1.
    runAll({
        {"quick sort changed SORT_ID alone", Run::Table, bearPages, 6,
         {row({"13", "1", "T01", "T01", "20261212", "141500"}),
          row({"1", "2", "SEED", "SEED", "20261201", "090000"}),
          row({"2", "3", "SEED", "SEED", "20261201", "090000"}),
          row({"12", "4", "SEED", "SEED", "20261201", "090000"})}},
        {"picture delete: that e-book's PIC_ID 1 only", Run::Write, pictureDelete(kBear, 1), 0,
         {},
         {{pictureListQuery(kBear), 3,
           {row({"13", "", b13}), row({"2", "", b2}), row({"12", "", b12})}},
          {" select EBOOK_ID,PIC_ID from EBOOK_T01 where PIC_ID=1 order by EBOOK_ID", 2,
           {row({kTrip, "1"}), row({kTom, "1"}), row({kRain, "1"})}}}},
    });
    EXPECT_TRUE(dialogs.records().empty());
}

TEST_F(Statements, GenerationAndPreview) {
    // Bear's package folder, from its category name, e-book name and key.
    const QString folder = packageFolder("動物", "小熊的一天", kBear);
    const std::string springRow = row({kSpring, "春天來了", "0", "動物", "", "", ""});
    runAll({
        {"generation list: counts, category, sound name and file, COPYRIGHT", Run::Table,
         exportListQuery(), 7,
         {row({kRain, "下雨了", "1", "", "風鈴", "wind_chime.mp3", ""}),
          row({kTom, "Tom's 秋天", "0", "季節", "小木琴", "xylophone.mp3", ""}),
          row({kBear, "小熊的一天", "3", "動物", "翻頁聲", "page_turn.mp3", ""}),
          row({kWinter, "冬天", "0", "節日", "小鈴鐺", "little_bell.mp3", "小熊出版社"}),
          springRow}},
        {"generation list, category filter", Run::Table, exportListQuery(kFestivals), 7,
         {row({kWinter, "冬天", "0", "節日", "小鈴鐺", "little_bell.mp3", "小熊出版社"})}},
        {"generation list, name filter with an apostrophe", Run::Table,
         exportListQuery({}, "Tom's"), 7,
         {row({kTom, "Tom's 秋天", "0", "季節", "小木琴", "xylophone.mp3", ""})}},
        {"preview list: six columns, no COPYRIGHT", Run::Table, previewListQuery(), 6,
         {row({kRain, "下雨了", "1", "", "風鈴", "wind_chime.mp3"}),
          row({kTom, "Tom's 秋天", "0", "季節", "小木琴", "xylophone.mp3"}),
          row({kBear, "小熊的一天", "3", "動物", "翻頁聲", "page_turn.mp3"}),
          row({kWinter, "冬天", "0", "節日", "小鈴鐺", "little_bell.mp3"}),
          row({kSpring, "春天來了", "0", "動物", "", ""})}},
        {"preview list, category and name filter", Run::Table,
         previewListQuery(kAnimals, "熊"), 6,
         {row({kBear, "小熊的一天", "3", "動物", "翻頁聲", "page_turn.mp3"})}},
        {"pictures of a package in page order", Run::Table, exportPictureQuery(kBear), 2,
         {row({"", pictureFile(kBear, 2)}), row({"", pictureFile(kBear, 12)}),
          row({"", pictureFile(kBear, 1)})}},
        {"generation records the package folder and the notice", Run::Write,
         generationUpdate(kBear, folder, "  Amy's 繪本館 "), 0, {},
         {{" select EBOOK_ID,EBOOK_PATH,COPYRIGHT,MODIFY_ID,MODIFY_DATE,MODIFY_TIME"
           " from EBOOK_M02 where MODIFY_ID<>'SEED'", 6,
           {row({kBear, folder, "Amy's 繪本館", "T01", "20261212", "141500"})}},
          // it leaves the publisher's lists...
          {exportListQuery(kAnimals), 7, {springRow}},
          {previewListQuery(kAnimals), 6, {row({kSpring, "春天來了", "0", "動物", "", ""})}},
          {ebookListQuery(kAnimals), 6, {kSpringRow}},
          {soundListQuery(kAnimals), 4, {row({kSpring, "春天來了", "9", ""})}},
          // ...and the browser lists it in its category, newest key first among SORT_ID 0
          {browserListQuery(), 5,
           {kOldRow, kLeavesRow, row({kBear, "小熊的一天", "3", "動物", folder}), kTripRow,
            kSeaRow, kAnnRow, kMoonRow}}}},
    });
    EXPECT_TRUE(dialogs.records().empty());
}

// The browser list read on the delivered catalog, before any write has given an e-book a path.
TEST_F(Statements, Browser) {
    // Category SORT_ID (none first), category key, e-book SORT_ID, newest e-book first; the
    // unfinished e-books ('' and NULL path) are never listed.
    run({"browser list", Run::Table, browserListQuery(), 5,
         {kOldRow, kLeavesRow, kTripRow, kSeaRow, kAnnRow, kMoonRow}});
    EXPECT_TRUE(dialogs.records().empty());
}

TEST_F(Statements, DailyKeys) {
    // dailyKeyQuery gives the greatest key of a day, or an empty value for a day without keys.
    runAll({
        {"greatest e-book key of a day", Run::Value,
         dailyKeyQuery("EBOOK_M02", "EBOOK_ID", "20261205"), 0, {kRain.toStdString()}},
        {"greatest category key of a day", Run::Value,
         dailyKeyQuery("EBOOK_M01", "EBOOK_KIND_ID", "20261201"), 0, {kSeasons.toStdString()}},
        {"no key of that day", Run::Value, dailyKeyQuery("EBOOK_M02", "EBOOK_ID", "20261212"),
         0, {""}},
    });
    // Each case fixes the clock at 08:00 on its day.
    struct KeyCase {
        const char* name;
        const char* table;
        const char* keyField;
        QDate day;
        const char* key;
    } const keyCases[] = {
        {"next e-book key of a day with keys", "EBOOK_M02", "EBOOK_ID", QDate(2026, 12, 5),
         "202612050004"},
        {"next category key of a day with keys", "EBOOK_M01", "EBOOK_KIND_ID",
         QDate(2026, 12, 1), "202612010003"},
        {"first key of a day", "EBOOK_M01", "EBOOK_KIND_ID", QDate(2026, 12, 12),
         "202612120001"},
    };
    // The next key is the day's greatest plus one: kRain is the greatest of 20261205, so the next
    // is 202612050004, and a day without keys starts at 0001.
    for (const KeyCase& c : keyCases) {
        const test::FixedClock clock(QDateTime(c.day, QTime(8, 0, 0)));
        EXPECT_EQ(newDailyKey(db, c.table, c.keyField, "", clock).toStdString(), c.key)
            << c.name;
    }
    EXPECT_TRUE(dialogs.records().empty());
}

// clang-format on

// The windows build their statements with qbt::sql; those must be the very texts above.
