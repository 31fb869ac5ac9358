// Every statement text the windows build, run unchanged against the delivered catalog: each one
// must run without the database error box and give the rows its window relies on.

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

using namespace qbt;

namespace {

// ---- sample values ----

const QString kUser = QStringLiteral("T01");
const test::FixedClock kNow;  // 2026-12-12 14:15:00: stamps "20261212" and "141500"

// categories (key, name, SORT_ID)
const QString kAnimals = QStringLiteral("202612010001");     // 動物, 2
const QString kSeasons = QStringLiteral("202612010002");     // 季節, 1
const QString kFestivals = QStringLiteral("202612020001");   // 節日, 2: ties with 動物
const QString kFavourites = QStringLiteral("202612030001");  // 老師's 最愛, 12.5
const QString kStories = QStringLiteral("202612030002");     // 故事, 3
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

QString q(const QString& value) {
    return sqlValue(value);
}
QString today() {
    return dateStamp(kNow);
}
QString now() {
    return timeStamp(kNow);
}

QString packageFolder(const QString& category, const QString& name, const QString& id) {
    return QStringLiteral("E:\\童書\\") + category + u'\\' + name + u'(' + id +
           QStringLiteral(")\\");
}

QString pictureFile(const QString& ebookId, int number) {
    return ebookId + QStringLiteral("-%1.jpg").arg(number, 5, 10, QLatin1Char('0'));
}

// ---- the statements, built piece by piece as the windows build them ----

// The category and name filters of the e-book lists; an empty kind is "全部".
QString filterConditions(const QString& kind, const QString& typedName) {
    QString conditions;
    if (!kind.isEmpty()) conditions += " and a.EBOOK_KIND_ID=" + q(kind);
    const QString name = trimText(typedName);
    if (!name.isEmpty())
        conditions += " and a.EBOOK_NM like '%" + QString(name).replace("'", "''") + "%'";
    return conditions;
}

// The choice lists of categories: filter boxes, the in-grid editor, the add-e-book dialog.
QString categoryTableQuery() {
    return QStringLiteral(" select EBOOK_KIND_ID,EBOOK_KIND_DESC") + " from EBOOK_M01" +
           " order by SORT_ID,EBOOK_KIND_ID";
}

QString categoryListQuery() {
    return QStringLiteral(" select EBOOK_KIND_ID,EBOOK_KIND_DESC,SORT_ID") +
           " ,(select count(*) from EBOOK_M02 where EBOOK_KIND_ID=EBOOK_M01.EBOOK_KIND_ID)" +
           " from EBOOK_M01" + " order by SORT_ID,EBOOK_KIND_ID desc";
}

QString categoryUpdate(const QString& id, const QString& name, const QString& sort) {
    return QStringLiteral(" update EBOOK_M01") + " set EBOOK_KIND_DESC=" + q(name) +
           " ,SORT_ID=" + sort + " ,MODIFY_ID=" + q(kUser) + " ,MODIFY_DATE=" + q(today()) +
           " ,MODIFY_TIME=" + q(now()) + " where EBOOK_KIND_ID=" + q(id);
}

QString categoryInsert(const QString& key, const QString& name, const QString& sort) {
    return QStringLiteral("Insert Into EBOOK_M01 ") + " ( " +
           "EBOOK_KIND_ID, EBOOK_KIND_DESC, SORT_ID, " +
           "ENTRY_ID, ENTRY_DATE, ENTRY_TIME, MODIFY_ID, MODIFY_DATE, MODIFY_TIME " +
           " ) Values ( " + "'" + key + "'" + " ," + q(name) + " ," + sort + " ," + q(kUser) +
           " ," + q(today()) + " ," + q(now()) + " ," + q(kUser) + " ," + q(today()) + " ," +
           q(now()) + " )";
}

// The delete of marked rows of every list.
QString deleteMarked(const QString& table, const QString& keyColumn, const QStringList& keys) {
    return " delete from " + table + " where " + keyColumn + " in ('" + keys.join("','") + "')";
}

QString ebookListQuery(const QString& kind = {}, const QString& name = {}) {
    return QStringLiteral(" select EBOOK_ID,EBOOK_NM") +
           " ,(select count(*) from EBOOK_T01 where EBOOK_ID=a.EBOOK_ID)" +
           " ,b.EBOOK_KIND_DESC,a.SORT_ID,a.EBOOK_KIND_ID" + " from EBOOK_M02 a" +
           " left join EBOOK_M01 b on a.EBOOK_KIND_ID=b.EBOOK_KIND_ID" + " where 1=1" +
           " and (EBOOK_PATH='' or EBOOK_PATH is null)" + filterConditions(kind, name) +
           " order by a.SORT_ID,a.EBOOK_ID desc";
}

QString ebookUpdate(const QString& id, const QString& name, const QString& kind,
                    const QString& sort) {
    return QStringLiteral(" update EBOOK_M02") + " set EBOOK_NM=" + q(name) +
           " ,EBOOK_KIND_ID=" + q(kind) + " ,SORT_ID=" + sort + " ,MODIFY_ID=" + q(kUser) +
           " ,MODIFY_DATE=" + q(today()) + " ,MODIFY_TIME=" + q(now()) + " where EBOOK_ID=" + q(id);
}

QString ebookInsert(const QString& key, const QString& name, const QString& kind) {
    return QStringLiteral("Insert Into EBOOK_M02 ") + " ( " +
           " EBOOK_ID, EBOOK_NM, EBOOK_PIC_NUM,EBOOK_KIND_ID,EBOOK_SOUND" + " ,SORT_ID,EBOOK_PATH" +
           " ,ENTRY_ID, ENTRY_DATE, ENTRY_TIME, MODIFY_ID, MODIFY_DATE, MODIFY_TIME " +
           " ) Values ( " + "'" + key + "'" + " ," + q(name) + " ,0" + " ," + q(kind) + " ,1" +
           " ,0" + " ,''" + " ," + q(kUser) + " ," + q(today()) + " ," + q(now()) + " ," +
           q(kUser) + " ," + q(today()) + " ," + q(now()) + " )";
}

QString soundTableQuery() {
    return QStringLiteral(" select SOUND_ID,SOUND_NM,SOUND_FILE") + " from EBOOK_C01" +
           " order by SORT_ID,SOUND_ID";
}

QString soundListQuery(const QString& kind = {}, const QString& name = {}) {
    return QStringLiteral(
               " select EBOOK_ID,EBOOK_NM,a.EBOOK_SOUND,"
               "(select SOUND_NM from EBOOK_C01 where SOUND_ID=a.EBOOK_SOUND)") +
           " from EBOOK_M02 a" + " left join EBOOK_M01 b on a.EBOOK_KIND_ID=b.EBOOK_KIND_ID" +
           " where 1=1" + " and (EBOOK_PATH='' or EBOOK_PATH is null)" +
           filterConditions(kind, name) + " order by a.SORT_ID,a.EBOOK_ID desc";
}

QString soundUpdate(const QString& id, const QString& sound) {
    return QStringLiteral(" update EBOOK_M02") + " set EBOOK_SOUND=" + q(sound) +
           " ,MODIFY_ID=" + q(kUser) + " ,MODIFY_DATE=" + q(today()) + " ,MODIFY_TIME=" + q(now()) +
           " where EBOOK_ID=" + q(id);
}

// The generation list; the preview list is the same without COPYRIGHT.
QString exportListQuery(const QString& kind = {}, const QString& name = {},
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

QString previewListQuery(const QString& kind = {}, const QString& name = {}) {
    return exportListQuery(kind, name, false);
}

QString exportPictureQuery(const QString& id) {
    return QStringLiteral(" select PIC_NM,PIC_FILE") + " from EBOOK_T01" +
           " where EBOOK_ID=" + q(id) + " order by SORT_ID,PIC_ID";
}

QString generationUpdate(const QString& id, const QString& folder, const QString& notice) {
    return QStringLiteral(" update EBOOK_M02") + " set EBOOK_PATH=" + q(folder) +
           " ,COPYRIGHT=" + q(notice) + " ,MODIFY_ID=" + q(kUser) +
           " ,MODIFY_DATE=" + q(dateStamp(kNow)) + " ,MODIFY_TIME=" + q(timeStamp(kNow)) +
           " where EBOOK_ID=" + q(id);
}

QString browserListQuery() {
    return QStringLiteral(" select EBOOK_ID,EBOOK_NM") +
           " ,(select count(*) from EBOOK_T01 where EBOOK_ID=a.EBOOK_ID)" +
           " ,b.EBOOK_KIND_DESC,EBOOK_PATH" + " from EBOOK_M02 a" +
           " left join EBOOK_M01 b on a.EBOOK_KIND_ID=b.EBOOK_KIND_ID" + " where 1=1" +
           " and (EBOOK_PATH<>'' and EBOOK_PATH is not null)" +
           " order by b.SORT_ID,b.EBOOK_KIND_ID,a.SORT_ID,a.EBOOK_ID desc";
}

// lblEbookNM of the picture view
QString ebookNameQuery(const QString& id) {
    return QStringLiteral(" select EBOOK_NM from EBOOK_M02") + " where EBOOK_ID=" + sqlValue(id);
}

QString pictureListQuery(const QString& id) {
    return QStringLiteral(" select PIC_ID,PIC_NM,PIC_FILE") + " from EBOOK_T01" +
           " where EBOOK_ID=" + sqlValue(id) + " order by SORT_ID,PIC_ID";
}

// The numbering of an import: the highest PIC_ID and SORT_ID of an e-book, 0 when none.
const char* const kHighestPicId = " select iif(isNull(max(PIC_ID)),0,max(PIC_ID))";
const char* const kHighestSortId = " select iif(isNull(max(SORT_ID)),0,max(SORT_ID))";

QString highestQuery(const char* firstPiece, const QString& id) {
    return firstPiece + QStringLiteral(" from EBOOK_T01") + " where EBOOK_ID=" + sqlValue(id);
}

QString pictureInsert(const QString& id, int picId, const QString& file, int sortId) {
    return QStringLiteral(" insert into EBOOK_T01") + " (EBOOK_ID,PIC_ID,PIC_NM,PIC_FILE,SORT_ID" +
           " ,ENTRY_ID,ENTRY_DATE,ENTRY_TIME" + " ,MODIFY_ID,MODIFY_DATE,MODIFY_TIME)" +
           " select " + sqlValue(id) + " ," + QString::number(picId) + " ,''" + " ," +
           sqlValue(file) + " ," + QString::number(sortId) + " ," + sqlValue(kUser) + " ," +
           sqlValue(dateStamp(kNow)) + " ," + sqlValue(timeStamp(kNow)) + " ," + sqlValue(kUser) +
           " ," + sqlValue(dateStamp(kNow)) + " ," + sqlValue(timeStamp(kNow));
}

QString pictureDelete(const QString& id, int picId) {
    return QStringLiteral(" delete from EBOOK_T01") + " where EBOOK_ID=" + sqlValue(id) +
           " and PIC_ID=" + QString::number(picId);
}

// The quick sort's page renumbering: SORT_ID alone.
QString sortUpdate(int position, const QString& id, int picId) {
    return QStringLiteral(" update EBOOK_T01") + " set SORT_ID=" + QString::number(position) +
           " where EBOOK_ID=" + sqlValue(id) + " and PIC_ID=" + QString::number(picId);
}

// The query inside newDailyKey.
QString dailyKeyQuery(const QString& table, const QString& keyField, const QString& day) {
    return "Select " + keyField + " from " + table + " where " + keyField + " like '" + day +
           "%' " + " order by " + keyField + " desc";
}

// ---- fixture rows ----

QString seedCategory(const QString& id, const QString& name, const QString& sort) {
    return "insert into EBOOK_M01 (EBOOK_KIND_ID,EBOOK_KIND_DESC,SORT_ID,ENTRY_ID,ENTRY_DATE,"
           "ENTRY_TIME,MODIFY_ID,MODIFY_DATE,MODIFY_TIME) values ('" +
           id + "'," + q(name) + "," + sort +
           ",'SEED','20261201','090000','SEED','20261201','090000');\n";
}

// sound, path and copyright are SQL literals as written (NULL, 1, '2', ...).
QString seedEbook(const QString& id, const QString& name, const QString& kind, const QString& sound,
                  const QString& sort, const QString& path, const QString& copyright) {
    return "insert into EBOOK_M02 (EBOOK_ID,EBOOK_NM,EBOOK_PIC_NUM,EBOOK_KIND_ID,EBOOK_SOUND,"
           "SORT_ID,EBOOK_PATH,COPYRIGHT,ENTRY_ID,ENTRY_DATE,ENTRY_TIME,MODIFY_ID,MODIFY_DATE,"
           "MODIFY_TIME) values ('" +
           id + "'," + q(name) + ",0,'" + kind + "'," + sound + "," + sort + "," + path + "," +
           copyright + ",'SEED','20261201','090000','SEED','20261201','090000');\n";
}

QString seedGenerated(const QString& id, const QString& name, const QString& kind,
                      const QString& category, const QString& sort) {
    return seedEbook(id, name, kind, "'1'", sort, q(packageFolder(category, name, id)),
                     q(QStringLiteral("園長")));
}

QString seedPicture(const QString& id, int picId, int sortId) {
    return "insert into EBOOK_T01 (EBOOK_ID,PIC_ID,PIC_NM,PIC_FILE,SORT_ID,ENTRY_ID,ENTRY_DATE,"
           "ENTRY_TIME,MODIFY_ID,MODIFY_DATE,MODIFY_TIME) values ('" +
           id + "'," + QString::number(picId) + ",''," + q(pictureFile(id, picId)) + "," +
           QString::number(sortId) + ",'SEED','20261201','090000','SEED','20261201','090000');\n";
}

QString seedRows() {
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

std::string row(std::initializer_list<QString> cells) {
    return QStringList(cells).join(u'|').toStdString();
}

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
    std::vector<Check> after = {};
};

std::string lines(const Rows& rows) {
    std::string text;
    for (const std::string& r : rows) text += "  " + r + "\n";
    return text.empty() ? "  (no rows)\n" : text;
}

class Statements : public ::testing::Test {
  protected:
    void SetUp() override {
        test::runSqlDirect(install.databaseFile(), seedRows());
        ASSERT_TRUE(db.openDatabase());
    }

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

    void expectNoNewDialog(size_t shownBefore, const char* name) {
        const auto& records = dialogs.records();
        EXPECT_EQ(records.size(), shownBefore)
            << name << ": " << (records.empty() ? "" : records.back().text.toStdString());
    }

    void run(const Case& c) {
        const size_t shown = dialogs.records().size();
        switch (c.how) {
            case Run::Table: {
                bool any = false;
                const Rows rows = read(c.statement, c.columns, &any);
                expectRows(c.name, c.statement, rows, c.rows);
                EXPECT_EQ(any, !c.rows.empty()) << c.name;
                break;
            }
            case Run::Value:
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
        EXPECT_EQ(db.sqlStatus().toStdString(), kSqlSuccessful) << c.name;
        expectNoNewDialog(shown, c.name);
        for (const Check& check : c.after)
            expectRows(c.name, check.sql, read(check.sql, check.columns), check.rows);
        expectNoNewDialog(shown, c.name);
    }

    void runAll(const std::vector<Case>& cases) {
        for (const Case& c : cases) run(c);
    }

    test::TempInstall install;
    ScriptedDialogs dialogs;
    test::RecordingActions actions;
    Database db{install.databaseFile(), QStringLiteral("QBT_Publish"), dialogs, actions};
};

// Rows of the unfinished e-book list as seeded.
const std::string kRainRow = row({kRain, "下雨了", "1", "", "0", kLost});
const std::string kTomRow = row({kTom, "Tom's 秋天", "0", "季節", "0", kSeasons});
const std::string kBearRow = row({kBear, "小熊的一天", "3", "動物", "0", kAnimals});
const std::string kWinterRow = row({kWinter, "冬天", "0", "節日", "3", kFestivals});
const std::string kSpringRow = row({kSpring, "春天來了", "0", "動物", "12.5", kAnimals});

// Rows of the browser as seeded.
const std::string kOldRow = row({kOld, "舊書", "0", "", packageFolder("", "舊書", kOld)});
const std::string kLeavesRow =
    row({kLeaves, "落葉", "0", "季節", packageFolder("季節", "落葉", kLeaves)});
const std::string kTripRow =
    row({kTrip, "春遊", "2", "動物", packageFolder("動物", "春遊", kTrip)});
const std::string kSeaRow = row({kSea, "海洋", "0", "動物", packageFolder("動物", "海洋", kSea)});
const std::string kAnnRow =
    row({kAnn, "Ann's 畫冊", "0", "動物", packageFolder("動物", "Ann's 畫冊", kAnn)});
const std::string kMoonRow =
    row({kMoon, "中秋", "0", "節日", packageFolder("節日", "中秋", kMoon)});

const QString kPicturesPerEbook =
    QStringLiteral(" select EBOOK_ID,count(*) from EBOOK_T01 group by EBOOK_ID order by EBOOK_ID");

}  // namespace

// The case tables read best one case to a block.
// clang-format off

TEST_F(Statements, CategoryList) {
    const QString changed = QStringLiteral(
        " select EBOOK_KIND_ID,EBOOK_KIND_DESC,SORT_ID,ENTRY_ID,MODIFY_ID,MODIFY_DATE,MODIFY_TIME"
        " from EBOOK_M01 where MODIFY_ID<>'SEED' order by EBOOK_KIND_ID");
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
    const QString secondKey = QStringLiteral("202612120002");
    EXPECT_EQ(newDailyKey(db, "EBOOK_M01", "EBOOK_KIND_ID", "", kNow), firstKey);
    run({"add-category insert", Run::Write, categoryInsert(firstKey, "  繪本 ", "0")});
    EXPECT_EQ(newDailyKey(db, "EBOOK_M01", "EBOOK_KIND_ID", "", kNow), secondKey);
    const QString added = QStringLiteral(
        " select EBOOK_KIND_ID,EBOOK_KIND_DESC,SORT_ID,ENTRY_ID,ENTRY_DATE,ENTRY_TIME,MODIFY_ID,"
        "MODIFY_DATE,MODIFY_TIME from EBOOK_M01 where ENTRY_ID='T01' order by EBOOK_KIND_ID");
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
    const std::string tomRow = row({kTom, "Tom's 冬天", "0", "節日", "3", kFestivals});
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
    const Rows delivered = {
        row({"1", "翻頁聲", "page_turn.mp3"}), row({"2", "風鈴", "wind_chime.mp3"}),
        row({"3", "小木琴", "xylophone.mp3"}), row({"4", "水滴", "water_drop.mp3"}),
        row({"5", "小鈴鐺", "little_bell.mp3"})};
    const QString newKey = QStringLiteral("202612120001");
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
    const QString bearPages = QStringLiteral(
        " select PIC_ID,SORT_ID,ENTRY_ID,MODIFY_ID,MODIFY_DATE,MODIFY_TIME"
        " from EBOOK_T01 where EBOOK_ID='202612050001' order by SORT_ID,PIC_ID");
    const QString tomPicture = QStringLiteral(
        " select PIC_ID,PIC_NM,PIC_FILE,SORT_ID,ENTRY_ID,ENTRY_DATE,ENTRY_TIME,MODIFY_ID,"
        "MODIFY_DATE,MODIFY_TIME,PIC_NM is null from EBOOK_T01 where EBOOK_ID='202612050002'");
    const QString b1 = pictureFile(kBear, 1), b2 = pictureFile(kBear, 2),
                  b12 = pictureFile(kBear, 12), b13 = pictureFile(kBear, 13),
                  t1 = pictureFile(kTom, 1);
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
    for (int i = 1; i <= 4; ++i)
        run({"quick-sort renumbering", Run::Write, sortUpdate(i, kBear, shownOrder[i - 1])});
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

TEST_F(Statements, Browser) {
    // Category SORT_ID (none first), category key, e-book SORT_ID, newest e-book first; the
    // unfinished e-books ('' and NULL path) are never listed.
    run({"browser list", Run::Table, browserListQuery(), 5,
         {kOldRow, kLeavesRow, kTripRow, kSeaRow, kAnnRow, kMoonRow}});
    EXPECT_TRUE(dialogs.records().empty());
}

TEST_F(Statements, DailyKeys) {
    runAll({
        {"greatest e-book key of a day", Run::Value,
         dailyKeyQuery("EBOOK_M02", "EBOOK_ID", "20261205"), 0, {kRain.toStdString()}},
        {"greatest category key of a day", Run::Value,
         dailyKeyQuery("EBOOK_M01", "EBOOK_KIND_ID", "20261201"), 0, {kSeasons.toStdString()}},
        {"no key of that day", Run::Value, dailyKeyQuery("EBOOK_M02", "EBOOK_ID", "20261212"),
         0, {""}},
    });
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
    for (const KeyCase& c : keyCases) {
        const test::FixedClock clock(QDateTime(c.day, QTime(8, 0, 0)));
        EXPECT_EQ(newDailyKey(db, c.table, c.keyField, "", clock).toStdString(), c.key)
            << c.name;
    }
    EXPECT_TRUE(dialogs.records().empty());
}

// clang-format on

// The windows build their statements with qbt::sql; those must be the very texts above.
TEST(StatementBuilders, GiveTheTextsTheWindowsRun) {
    const QString name = QStringLiteral(" 老師's 最愛 ");
    EXPECT_EQ(sql::categoryTable(), categoryTableQuery());
    EXPECT_EQ(sql::categoryList(), categoryListQuery());
    EXPECT_EQ(sql::categoryUpdate(kAnimals, name, QStringLiteral(" 12.50abc"), kUser, kNow),
              categoryUpdate(kAnimals, name, QStringLiteral("12.5")));
    EXPECT_EQ(sql::categoryInsert(kAnimals, name, QStringLiteral("007"), kUser, kNow),
              categoryInsert(kAnimals, name, QStringLiteral("7")));
    EXPECT_EQ(sql::categoryDelete({kAnimals, kSeasons}),
              deleteMarked(QStringLiteral("EBOOK_M01"), QStringLiteral("EBOOK_KIND_ID"),
                           {kAnimals, kSeasons}));
    EXPECT_EQ(sql::ebookList(sql::ebookFilter(QString(), QString())), ebookListQuery());
    EXPECT_EQ(sql::ebookList(sql::ebookFilter(kAnimals, QStringLiteral("Tom's"))),
              ebookListQuery(kAnimals, QStringLiteral("Tom's")));
    EXPECT_EQ(sql::ebookUpdate(kBear, name, kAnimals, QStringLiteral("x"), kUser, kNow),
              ebookUpdate(kBear, name, kAnimals, QStringLiteral("0")));
    EXPECT_EQ(
        sql::ebookDeletes({kBear, kTom}),
        (QStringList{
            deleteMarked(QStringLiteral("EBOOK_M02"), QStringLiteral("EBOOK_ID"), {kBear, kTom}),
            deleteMarked(QStringLiteral("EBOOK_T01"), QStringLiteral("EBOOK_ID"), {kBear, kTom})}));
    EXPECT_EQ(sql::ebookInsert(kBear, name, kAnimals, kUser, kNow),
              ebookInsert(kBear, name, kAnimals));
}

TEST(StatementBuilders, GiveThePictureTextsTheViewsRun) {
    EXPECT_EQ(sql::highestPictureNumber(kBear), highestQuery(kHighestPicId, kBear));
    EXPECT_EQ(sql::highestPageNumber(kBear), highestQuery(kHighestSortId, kBear));
    EXPECT_EQ(sql::pictureInsert(kBear, 13, pictureFile(kBear, 13), 11, kUser, kNow),
              pictureInsert(kBear, 13, pictureFile(kBear, 13), 11));
    EXPECT_EQ(sql::pictureList(kBear), pictureListQuery(kBear));
    EXPECT_EQ(sql::pictureDelete(kBear, QStringLiteral("7")), pictureDelete(kBear, 7));
    EXPECT_EQ(sql::ebookName(kTom), ebookNameQuery(kTom));
    EXPECT_EQ(sql::pageNumberUpdate(3, kBear, QStringLiteral("12")), sortUpdate(3, kBear, 12));
    EXPECT_EQ(pictureFileName(kBear, 13), pictureFile(kBear, 13));
}

TEST(StatementBuilders, GiveTheSoundGenerationAndPreviewTexts) {
    const QString filter = sql::ebookFilter(kAnimals, QStringLiteral("Tom's"));
    EXPECT_EQ(sql::soundTable(), soundTableQuery());
    EXPECT_EQ(sql::soundList(filter), soundListQuery(kAnimals, QStringLiteral("Tom's")));
    EXPECT_EQ(sql::soundUpdate(kBear, QStringLiteral("2"), kUser, kNow),
              soundUpdate(kBear, QStringLiteral("2")));
    EXPECT_EQ(sql::exportList(filter), exportListQuery(kAnimals, QStringLiteral("Tom's")));
    EXPECT_EQ(sql::previewList(filter), previewListQuery(kAnimals, QStringLiteral("Tom's")));
    EXPECT_EQ(sql::packagePictures(kBear), exportPictureQuery(kBear));
    const QString folder =
        packageFolder(QStringLiteral("動物"), QStringLiteral("小熊的一天"), kBear);
    EXPECT_EQ(sql::generationUpdate(kBear, folder, QStringLiteral("小星星"), kUser, kNow),
              generationUpdate(kBear, folder, QStringLiteral("小星星")));
}

TEST(StatementBuilders, GiveTheBrowserText) {
    EXPECT_EQ(sql::generatedList(), browserListQuery());
}
