/*
 * Builds, by plain string concatenation, the exact SQL texts the e-book windows are expected to
 * send, along with the seed rows they run against and a gtest fixture that checks them. The
 * helpers q, today and now pin every value to the one test user and clock, so an expected text can
 * be compared with the sent one character for character. seedRows is written into the install's
 * database file over a direct connection before Statements opens its Database, so every test
 * starts from the same catalog. A Case names a statement, how to run it and what it must return.
 * The fixture's run method executes it, requires a successful status and no new dialog, then reads
 * each Check query to see what the statement left behind.
 */
#pragma once
// The catalog the statement tests run against, the statement texts the windows must send (built
// here independently of the code under test), and the fixture that runs them.

#include "catalog.h"
#include "database.h"
#include "helpers.h"
#include "pictures.h"
#include "publish_sql.h"
#include "scripted_dialogs.h"
#include "test_support.h"

#include <gtest/gtest.h>
#include <QStringList>

#include <string>
#include <vector>

namespace qbt::test::statements {

using namespace qbt;

// ---- sample values ----

const QString kUser = QStringLiteral("T01");
// Every builder below takes its stamps from this one clock, so a statement and the expectation
// built for it always agree.
const test::FixedClock kNow;  // 2026-12-12 14:15:00: stamps "20261212" and "141500"

// categories (key, name, SORT_ID)
const QString kAnimals = QStringLiteral("202612010001");     // 動物, 2
const QString kSeasons = QStringLiteral("202612010002");     // 季節, 1
const QString kFestivals = QStringLiteral("202612020001");   // 節日, 2: ties with 動物
const QString kFavourites = QStringLiteral("202612030001");  // 老師's 最愛, 12.5
const QString kStories = QStringLiteral("202612030002");     // 故事, 3
// No seeded EBOOK_M01 row has this key, so the left joins give an empty category name for kRain
// and kOld instead of dropping their rows.
const QString kLost = QStringLiteral("202611300001");        // deleted, still used by e-books

// unfinished e-books
const QString kBear = QStringLiteral("202612050001");    // 小熊的一天, 3 pictures
const QString kTom = QStringLiteral("202612050002");     // Tom's 秋天, no pictures
const QString kRain = QStringLiteral("202612050003");    // 下雨了, category deleted
const QString kSpring = QStringLiteral("202612060001");  // 春天來了, SORT_ID 12.5
const QString kWinter = QStringLiteral("202612070001");  // 冬天, SORT_ID 3

// generated e-books
const QString kTrip = QStringLiteral("202612040001");
const QString kAnn = QStringLiteral("202612040002");
const QString kSea = QStringLiteral("202612040003");
const QString kMoon = QStringLiteral("202612040004");
const QString kLeaves = QStringLiteral("202612040005");
const QString kOld = QStringLiteral("202612040006");

// q and sqlValue are used interchangeably below; both quote a value the same way the code under
// test does.
inline QString q(const QString& value) {
    return sqlValue(value);
}
inline QString today() {
    return dateStamp(kNow);
}
inline QString now() {
    return timeStamp(kNow);
}

// Builds the folder kept in EBOOK_PATH of a generated e-book: a fixed root, the category name,
// then the e-book name with its key in parentheses and a trailing backslash. An empty category, as
// for kOld, leaves two backslashes in a row.
inline QString packageFolder(const QString& category, const QString& name, const QString& id) {
    return QStringLiteral("E:\\童書\\") + category + u'\\' + name + u'(' + id +
           QStringLiteral(")\\");
}

// Zero-pads the number to five digits, so pictureFile(kBear, 12) ends in -00012.jpg.
inline QString pictureFile(const QString& ebookId, int number) {
    return ebookId + QStringLiteral("-%1.jpg").arg(number, 5, 10, QLatin1Char('0'));
}

// ---- the statements, built piece by piece as the windows build them ----

// The category and name filters of the e-book lists; an empty kind is "全部".
inline QString filterConditions(const QString& kind, const QString& typedName) {
    QString conditions;
    if (!kind.isEmpty()) conditions += " and a.EBOOK_KIND_ID=" + q(kind);
    // The name is trimmed first, so a name of only spaces adds no condition at all.
    const QString name = trimText(typedName);
    if (!name.isEmpty())
        conditions += " and a.EBOOK_NM like '%" + QString(name).replace("'", "''") + "%'";
    return conditions;
}

// The choice lists of categories: filter boxes, the in-grid editor, the add-e-book dialog.
inline QString categoryTableQuery() {
    // Rows are sorted ascending by SORT_ID, then by key, so 動物 and 節日, both at 2, come out with 動物
    // first.
    return QStringLiteral(" select EBOOK_KIND_ID,EBOOK_KIND_DESC") + " from EBOOK_M01" +
           " order by SORT_ID,EBOOK_KIND_ID";
}

// The fourth column counts the e-books of each category through a correlated subquery. Unlike the
// table query, ties on SORT_ID fall back to key descending, so 節日 comes before 動物.
inline QString categoryListQuery() {
    return QStringLiteral(" select EBOOK_KIND_ID,EBOOK_KIND_DESC,SORT_ID") +
           " ,(select count(*) from EBOOK_M02 where EBOOK_KIND_ID=EBOOK_M01.EBOOK_KIND_ID)" +
           " from EBOOK_M01" + " order by SORT_ID,EBOOK_KIND_ID desc";
}

// sort is spliced in without quotes, so it must already be a numeric literal such as 12.5.
inline QString categoryUpdate(const QString& id, const QString& name, const QString& sort) {
    return QStringLiteral(" update EBOOK_M01") + " set EBOOK_KIND_DESC=" + q(name) +
           " ,SORT_ID=" + sort + " ,MODIFY_ID=" + q(kUser) + " ,MODIFY_DATE=" + q(today()) +
           " ,MODIFY_TIME=" + q(now()) + " where EBOOK_KIND_ID=" + q(id);
}

// The key is wrapped in quotes by hand rather than through q. The entry fields and the modify
// fields both get the test user and the fixed stamps.
inline QString categoryInsert(const QString& key, const QString& name, const QString& sort) {
    return QStringLiteral("Insert Into EBOOK_M01 ") + " ( " +
           "EBOOK_KIND_ID, EBOOK_KIND_DESC, SORT_ID, " +
           "ENTRY_ID, ENTRY_DATE, ENTRY_TIME, MODIFY_ID, MODIFY_DATE, MODIFY_TIME " +
           " ) Values ( " + "'" + key + "'" + " ," + q(name) + " ," + sort + " ," + q(kUser) +
           " ," + q(today()) + " ," + q(now()) + " ," + q(kUser) + " ," + q(today()) + " ," +
           q(now()) + " )";
}

// The delete of marked rows of every list.
inline QString deleteMarked(const QString& table, const QString& keyColumn,
                            const QStringList& keys) {
    // Keys are joined into one in-list, so two keys read in ('a','b'); the keys are not passed
    // through q.
    return " delete from " + table + " where " + keyColumn + " in ('" + keys.join("','") + "')";
}

// An e-book is unfinished when EBOOK_PATH is empty or NULL. The columns come out as key, name,
// picture count, category name, SORT_ID and category key, and the left join keeps an e-book whose
// category is gone.
inline QString ebookListQuery(const QString& kind = {}, const QString& name = {}) {
    return QStringLiteral(" select EBOOK_ID,EBOOK_NM") +
           " ,(select count(*) from EBOOK_T01 where EBOOK_ID=a.EBOOK_ID)" +
           " ,b.EBOOK_KIND_DESC,a.SORT_ID,a.EBOOK_KIND_ID" + " from EBOOK_M02 a" +
           " left join EBOOK_M01 b on a.EBOOK_KIND_ID=b.EBOOK_KIND_ID" + " where 1=1" +
           " and (EBOOK_PATH='' or EBOOK_PATH is null)" + filterConditions(kind, name) +
           " order by a.SORT_ID,a.EBOOK_ID desc";
}

inline QString ebookUpdate(const QString& id, const QString& name, const QString& kind,
                           const QString& sort) {
    return QStringLiteral(" update EBOOK_M02") + " set EBOOK_NM=" + q(name) +
           " ,EBOOK_KIND_ID=" + q(kind) + " ,SORT_ID=" + sort + " ,MODIFY_ID=" + q(kUser) +
           " ,MODIFY_DATE=" + q(today()) + " ,MODIFY_TIME=" + q(now()) + " where EBOOK_ID=" + q(id);
}

// A new e-book starts with 0 pictures, sound 1, SORT_ID 0 and an empty path, which places it in
// the unfinished lists.
inline QString ebookInsert(const QString& key, const QString& name, const QString& kind) {
    return QStringLiteral("Insert Into EBOOK_M02 ") + " ( " +
           " EBOOK_ID, EBOOK_NM, EBOOK_PIC_NUM,EBOOK_KIND_ID,EBOOK_SOUND" + " ,SORT_ID,EBOOK_PATH" +
           " ,ENTRY_ID, ENTRY_DATE, ENTRY_TIME, MODIFY_ID, MODIFY_DATE, MODIFY_TIME " +
           " ) Values ( " + "'" + key + "'" + " ," + q(name) + " ,0" + " ," + q(kind) + " ,1" +
           " ,0" + " ,''" + " ," + q(kUser) + " ," + q(today()) + " ," + q(now()) + " ," +
           q(kUser) + " ," + q(today()) + " ," + q(now()) + " )";
}

inline QString soundTableQuery() {
    return QStringLiteral(" select SOUND_ID,SOUND_NM,SOUND_FILE") + " from EBOOK_C01" +
           " order by SORT_ID,SOUND_ID";
}

// The sound name comes from a scalar subquery on EBOOK_SOUND. An unknown key, such as kSpring's
// '9', therefore gives an empty cell instead of removing the row.
inline QString soundListQuery(const QString& kind = {}, const QString& name = {}) {
    return QStringLiteral(
               " select EBOOK_ID,EBOOK_NM,a.EBOOK_SOUND,"
               "(select SOUND_NM from EBOOK_C01 where SOUND_ID=a.EBOOK_SOUND)") +
           " from EBOOK_M02 a" + " left join EBOOK_M01 b on a.EBOOK_KIND_ID=b.EBOOK_KIND_ID" +
           " where 1=1" + " and (EBOOK_PATH='' or EBOOK_PATH is null)" +
           filterConditions(kind, name) + " order by a.SORT_ID,a.EBOOK_ID desc";
}

inline QString soundUpdate(const QString& id, const QString& sound) {
    return QStringLiteral(" update EBOOK_M02") + " set EBOOK_SOUND=" + q(sound) +
           " ,MODIFY_ID=" + q(kUser) + " ,MODIFY_DATE=" + q(today()) + " ,MODIFY_TIME=" + q(now()) +
           " where EBOOK_ID=" + q(id);
}

// The generation list; the preview list is the same without COPYRIGHT.
inline QString exportListQuery(const QString& kind = {}, const QString& name = {},
                               bool withCopyright = true) {
    return QStringLiteral(" select EBOOK_ID,EBOOK_NM") +
           " ,(select count(*) from EBOOK_T01 where EBOOK_ID=a.EBOOK_ID)" + " ,b.EBOOK_KIND_DESC" +
           " ,(select SOUND_NM from EBOOK_C01 where SOUND_ID=a.EBOOK_SOUND)" +
           " ,(select SOUND_FILE from EBOOK_C01 where SOUND_ID=a.EBOOK_SOUND)" +
           (withCopyright ? " ,COPYRIGHT" : "") + " from EBOOK_M02 a" +
           " left join EBOOK_M01 b on a.EBOOK_KIND_ID=b.EBOOK_KIND_ID" + " where 1=1" +
           " and (EBOOK_PATH='' or EBOOK_PATH is null)" + filterConditions(kind, name) +
           " order by a.SORT_ID,a.EBOOK_ID desc";
}

inline QString previewListQuery(const QString& kind = {}, const QString& name = {}) {
    return exportListQuery(kind, name, false);
}

// Pages come in numeric SORT_ID order with PIC_ID breaking ties; for kBear that gives PIC_ID 2,
// then 12, then 1.
inline QString exportPictureQuery(const QString& id) {
    return QStringLiteral(" select PIC_NM,PIC_FILE") + " from EBOOK_T01" +
           " where EBOOK_ID=" + q(id) + " order by SORT_ID,PIC_ID";
}

// Filling EBOOK_PATH moves the e-book out of every unfinished list and into browserListQuery.
inline QString generationUpdate(const QString& id, const QString& folder, const QString& notice) {
    return QStringLiteral(" update EBOOK_M02") + " set EBOOK_PATH=" + q(folder) +
           " ,COPYRIGHT=" + q(notice) + " ,MODIFY_ID=" + q(kUser) +
           " ,MODIFY_DATE=" + q(dateStamp(kNow)) + " ,MODIFY_TIME=" + q(timeStamp(kNow)) +
           " where EBOOK_ID=" + q(id);
}

// The path test here is the inverse of the other lists. Rows group by category SORT_ID and key,
// then follow the e-book's own SORT_ID, then key descending. An e-book with a lost category has
// NULL category columns, and SQLite sorts those first.
inline QString browserListQuery() {
    return QStringLiteral(" select EBOOK_ID,EBOOK_NM") +
           " ,(select count(*) from EBOOK_T01 where EBOOK_ID=a.EBOOK_ID)" +
           " ,b.EBOOK_KIND_DESC,EBOOK_PATH" + " from EBOOK_M02 a" +
           " left join EBOOK_M01 b on a.EBOOK_KIND_ID=b.EBOOK_KIND_ID" + " where 1=1" +
           " and (EBOOK_PATH<>'' and EBOOK_PATH is not null)" +
           " order by b.SORT_ID,b.EBOOK_KIND_ID,a.SORT_ID,a.EBOOK_ID desc";
}

// lblEbookNM of the picture view
inline QString ebookNameQuery(const QString& id) {
    return QStringLiteral(" select EBOOK_NM from EBOOK_M02") + " where EBOOK_ID=" + sqlValue(id);
}

inline QString pictureListQuery(const QString& id) {
    return QStringLiteral(" select PIC_ID,PIC_NM,PIC_FILE") + " from EBOOK_T01" +
           " where EBOOK_ID=" + sqlValue(id) + " order by SORT_ID,PIC_ID";
}

// The numbering of an import: the highest PIC_ID and SORT_ID of an e-book, 0 when none.
const char* const kHighestPicId = " select iif(isNull(max(PIC_ID)),0,max(PIC_ID))";
const char* const kHighestSortId = " select iif(isNull(max(SORT_ID)),0,max(SORT_ID))";

// Prepends one of the two pieces above. Its Access-style iif/isNull form is accepted by Database,
// as AccessIsNullIsUnderstood in test_database.cpp shows.
inline QString highestQuery(const char* firstPiece, const QString& id) {
    return firstPiece + QStringLiteral(" from EBOOK_T01") + " where EBOOK_ID=" + sqlValue(id);
}

// Uses insert with select and no from, instead of values. PIC_NM starts empty, and picId and
// sortId are spliced in as plain numbers.
inline QString pictureInsert(const QString& id, int picId, const QString& file, int sortId) {
    return QStringLiteral(" insert into EBOOK_T01") + " (EBOOK_ID,PIC_ID,PIC_NM,PIC_FILE,SORT_ID" +
           " ,ENTRY_ID,ENTRY_DATE,ENTRY_TIME" + " ,MODIFY_ID,MODIFY_DATE,MODIFY_TIME)" +
           " select " + sqlValue(id) + " ," + QString::number(picId) + " ,''" + " ," +
           sqlValue(file) + " ," + QString::number(sortId) + " ," + sqlValue(kUser) + " ," +
           sqlValue(dateStamp(kNow)) + " ," + sqlValue(timeStamp(kNow)) + " ," + sqlValue(kUser) +
           " ," + sqlValue(dateStamp(kNow)) + " ," + sqlValue(timeStamp(kNow));
}

inline QString pictureDelete(const QString& id, int picId) {
    return QStringLiteral(" delete from EBOOK_T01") + " where EBOOK_ID=" + sqlValue(id) +
           " and PIC_ID=" + QString::number(picId);
}

// The quick sort's page renumbering: SORT_ID alone.
inline QString sortUpdate(int position, const QString& id, int picId) {
    return QStringLiteral(" update EBOOK_T01") + " set SORT_ID=" + QString::number(position) +
           " where EBOOK_ID=" + sqlValue(id) + " and PIC_ID=" + QString::number(picId);
}

// The query inside newDailyKey.
inline QString dailyKeyQuery(const QString& table, const QString& keyField, const QString& day) {
    // Lists the keys that begin with the day stamp, highest first, so the first row is that day's
    // highest key.
    return "Select " + keyField + " from " + table + " where " + keyField + " like '" + day +
           "%' " + " order by " + keyField + " desc";
}

// ---- fixture rows ----

inline QString seedCategory(const QString& id, const QString& name, const QString& sort) {
    // Seed rows carry a fixed SEED user and their own stamps, unlike kUser and kNow, so a Check
    // can tell rows a statement touched from rows it did not.
    return "insert into EBOOK_M01 (EBOOK_KIND_ID,EBOOK_KIND_DESC,SORT_ID,ENTRY_ID,ENTRY_DATE,"
           "ENTRY_TIME,MODIFY_ID,MODIFY_DATE,MODIFY_TIME) values ('" +
           id + "'," + q(name) + "," + sort +
           ",'SEED','20261201','090000','SEED','20261201','090000');\n";
}

// sound, path and copyright are SQL literals as written (NULL, 1, '2', ...).
inline QString seedEbook(const QString& id, const QString& name, const QString& kind,
                         const QString& sound, const QString& sort, const QString& path,
                         const QString& copyright) {
    // Each statement ends in ;\n because seedRows joins them all into one script for runSqlDirect.
    return "insert into EBOOK_M02 (EBOOK_ID,EBOOK_NM,EBOOK_PIC_NUM,EBOOK_KIND_ID,EBOOK_SOUND,"
           "SORT_ID,EBOOK_PATH,COPYRIGHT,ENTRY_ID,ENTRY_DATE,ENTRY_TIME,MODIFY_ID,MODIFY_DATE,"
           "MODIFY_TIME) values ('" +
           id + "'," + q(name) + ",0,'" + kind + "'," + sound + "," + sort + "," + path + "," +
           copyright + ",'SEED','20261201','090000','SEED','20261201','090000');\n";
}

inline QString seedGenerated(const QString& id, const QString& name, const QString& kind,
                             const QString& category, const QString& sort) {
    return seedEbook(id, name, kind, "'1'", sort, q(packageFolder(category, name, id)),
                     q(QStringLiteral("園長")));
}

// PIC_FILE is derived from the key and PIC_ID through pictureFile, so seeded file names follow the
// same numbering.
inline QString seedPicture(const QString& id, int picId, int sortId) {
    return "insert into EBOOK_T01 (EBOOK_ID,PIC_ID,PIC_NM,PIC_FILE,SORT_ID,ENTRY_ID,ENTRY_DATE,"
           "ENTRY_TIME,MODIFY_ID,MODIFY_DATE,MODIFY_TIME) values ('" +
           id + "'," + QString::number(picId) + ",''," + q(pictureFile(id, picId)) + "," +
           QString::number(sortId) + ",'SEED','20261201','090000','SEED','20261201','090000');\n";
}

// The resulting picture counts are kBear 3, kRain 1, kTrip 2 and 0 for every other e-book, which
// is what the count columns of the row constants below expect.
inline QString seedRows() {
    return seedCategory(kAnimals, "動物", "2") + seedCategory(kSeasons, "季節", "1") +
           seedCategory(kFestivals, "節日", "2") +
           seedCategory(kFavourites, "老師's 最愛", "12.5") + seedCategory(kStories, "故事", "3") +
           // unfinished: EBOOK_PATH '' and NULL, a bare and quoted sound key, one unknown sound
           seedEbook(kBear, "小熊的一天", kAnimals, "1", "0", "''", "NULL") +
           seedEbook(kTom, "Tom's 秋天", kSeasons, "'3'", "0", "NULL", "NULL") +
           seedEbook(kRain, "下雨了", kLost, "'2'", "0", "''", "''") +
           seedEbook(kSpring, "春天來了", kAnimals, "'9'", "12.5", "NULL", "NULL") +
           seedEbook(kWinter, "冬天", kFestivals, "'5'", "3", "''", q("小熊出版社")) +
           seedGenerated(kTrip, "春遊", kAnimals, "動物", "0") +
           seedGenerated(kAnn, "Ann's 畫冊", kAnimals, "動物", "1") +
           seedGenerated(kSea, "海洋", kAnimals, "動物", "1") +
           seedGenerated(kMoon, "中秋", kFestivals, "節日", "0") +
           seedGenerated(kLeaves, "落葉", kSeasons, "季節", "9") +
           seedGenerated(kOld, "舊書", kLost, "", "0") +
           // PIC_ID 12 and SORT_ID 10 sort wrongly if they were compared as texts
           seedPicture(kBear, 1, 10) + seedPicture(kBear, 2, 3) + seedPicture(kBear, 12, 3) +
           seedPicture(kRain, 1, 1) + seedPicture(kTrip, 1, 1) + seedPicture(kTrip, 2, 2);
}

// ---- cases ----

using Rows = std::vector<std::string>;  // one "cell|cell|…" text per row

// Joins cells with |, the same format read produces, so expected and actual rows compare as plain
// strings.
inline std::string row(std::initializer_list<QString> cells) {
    return QStringList(cells).join(u'|').toStdString();
}

// Table reads rows through queryTable, Value reads one text through queryValue, and Write runs
// executeSql followed by closeStatement.
enum class Run { Table, Value, Write };

// A follow-up query that shows what a statement left behind.
struct Check {
    QString sql;
    int columns;
    Rows rows;
};

struct Case {
    const char* name;
    Run how;
    QString statement;
    int columns = 0;  // Table: columns fetched
    Rows rows = {};   // Table: every row in order; Value: the one value
    // These are read after the statement in order, and each is compared the same way as a Table
    // case.
    std::vector<Check> after = {};
};

// Indents each row for failure output; an empty list prints a placeholder so that no rows is
// stated outright.
inline std::string lines(const Rows& rows) {
    std::string text;
    for (const std::string& r : rows) text += "  " + r + "\n";
    return text.empty() ? "  (no rows)\n" : text;
}

class Statements : public ::testing::Test {
  protected:
    // Seeding goes through a direct connection before openDatabase, so the Database sees the rows
    // from its first query.
    void SetUp() override {
        test::runSqlDirect(install.databaseFile(), seedRows());
        ASSERT_TRUE(db.openDatabase());
    }

    // ResultTable is indexed 1-based by column, then row. When any is given it receives
    // queryTable's result, which is false when no row came back.
    Rows read(const QString& sql, int columns, bool* any = nullptr) {
        ResultTable table;
        const bool found = db.queryTable(sql, columns, table);
        if (any) *any = found;
        Rows rows;
        for (int r = 1; r <= table.rowCount(); ++r) {
            QStringList cells;
            for (int c = 1; c <= columns; ++c) cells << table.at(c, r);
            rows.push_back(cells.join(u'|').toStdString());
        }
        return rows;
    }

    void expectRows(const char* name, const QString& sql, const Rows& actual,
                    const Rows& expected) {
        EXPECT_TRUE(actual == expected) << name << "\n"
                                        << sql.toStdString() << "\nexpected:\n"
                                        << lines(expected) << "actual:\n"
                                        << lines(actual);
    }

    // On failure this prints the text of the newest box to show what was raised.
    void expectNoNewDialog(size_t shownBefore, const char* name) {
        const auto& records = dialogs.records();
        EXPECT_EQ(records.size(), shownBefore)
            << name << ": " << (records.empty() ? "" : records.back().text.toStdString());
    }

    // The dialog count is taken first, so any box raised by the statement or by its checks fails
    // the case.
    void run(const Case& c) {
        const size_t shown = dialogs.records().size();
        switch (c.how) {
            case Run::Table: {
                bool any = false;
                const Rows rows = read(c.statement, c.columns, &any);
                expectRows(c.name, c.statement, rows, c.rows);
                // A Table case that expects no rows also expects queryTable to report that nothing
                // was found.
                EXPECT_EQ(any, !c.rows.empty()) << c.name;
                break;
            }
            case Run::Value:
                // at(0) throws when a Value case has no expected row, and gtest then fails the
                // test.
                EXPECT_EQ(db.queryValue(c.statement).toStdString(), c.rows.at(0))
                    << c.name << "\n"
                    << c.statement.toStdString();
                break;
            case Run::Write:
                EXPECT_TRUE(db.executeSql(c.statement)) << c.name << "\n"
                                                        << c.statement.toStdString();
                db.closeStatement();
                break;
        }
        // The status is checked before the Check queries run, because each of them sets the status
        // again.
        EXPECT_EQ(db.sqlStatus().toStdString(), kSqlSuccessful) << c.name;
        expectNoNewDialog(shown, c.name);
        for (const Check& check : c.after)
            expectRows(c.name, check.sql, read(check.sql, check.columns), check.rows);
        // This second check catches boxes raised by the Check queries themselves.
        expectNoNewDialog(shown, c.name);
    }

    void runAll(const std::vector<Case>& cases) {
        for (const Case& c : cases) run(c);
    }

    test::TempInstall install;
    ScriptedDialogs dialogs;
    test::RecordingActions actions;
    // Declared after install and dialogs, so both are already built when db is initialised from
    // them.
    Database db{install.databaseFile(), QStringLiteral("QBT_Publish"), dialogs};
};

// Rows of the unfinished e-book list as seeded.
const std::string kRainRow = row({kRain, "下雨了", "1", "", "0", kLost});
// The unfinished rows follow the list order, SORT_ID ascending then key descending. kRain, kTom
// and kBear all sit at 0, so the newest key comes first, and kRain's category cell is empty
// because its category is lost.
const std::string kTomRow = row({kTom, "Tom's 秋天", "0", "季節", "0", kSeasons});
const std::string kBearRow = row({kBear, "小熊的一天", "3", "動物", "0", kAnimals});
const std::string kWinterRow = row({kWinter, "冬天", "0", "節日", "3", kFestivals});
const std::string kSpringRow = row({kSpring, "春天來了", "0", "動物", "12.5", kAnimals});

// Rows of the browser as seeded.
const std::string kOldRow = row({kOld, "舊書", "0", "", packageFolder("", "舊書", kOld)});
// The browser rows follow the browser order. kOld comes first through its NULL category, then 季節
// at 1, then 動物 ahead of 節日 by key. Inside 動物, kTrip at 0 leads, and kSea and kAnn, both at 1,
// come by key descending.
const std::string kLeavesRow =
    row({kLeaves, "落葉", "0", "季節", packageFolder("季節", "落葉", kLeaves)});
const std::string kTripRow =
    row({kTrip, "春遊", "2", "動物", packageFolder("動物", "春遊", kTrip)});
const std::string kSeaRow = row({kSea, "海洋", "0", "動物", packageFolder("動物", "海洋", kSea)});
const std::string kAnnRow =
    row({kAnn, "Ann's 畫冊", "0", "動物", packageFolder("動物", "Ann's 畫冊", kAnn)});
const std::string kMoonRow =
    row({kMoon, "中秋", "0", "節日", packageFolder("節日", "中秋", kMoon)});

// Shows per-e-book picture counts after a write; an e-book without pictures has no row here.
const QString kPicturesPerEbook =
    QStringLiteral(" select EBOOK_ID,count(*) from EBOOK_T01 group by EBOOK_ID order by EBOOK_ID");

}  // namespace qbt::test::statements
