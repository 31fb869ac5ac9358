/*
 * Tests the Database wrapper against a temporary install's database file. The tests cover how
 * queryValue and queryTable turn results into text, how a failing statement reports itself through
 * a dialog and sqlStatus, and how opening, transactions and batches behave. DatabaseTest seeds two
 * EBOOK_M01 rows over a direct connection before openDatabase: one name padded with spaces and one
 * NULL name. Each test counts ScriptedDialogs records to prove which calls raised a box.
 * AccessDialect checks the rewrite of Access isNull calls on its own, without a database.
 */
#include "database.h"
#include "scripted_dialogs.h"
#include "test_support.h"

#include <gtest/gtest.h>
#include <QFile>

using namespace qbt;

namespace {

class DatabaseTest : public ::testing::Test {
  protected:
    test::TempInstall install;
    ScriptedDialogs dialogs;
    test::RecordingActions actions;
    Database db{install.databaseFile(), QStringLiteral("QBT_Publish"), dialogs};

    void SetUp() override {
        test::runSqlDirect(
            install.databaseFile(),
            QStringLiteral("insert into EBOOK_M01 (EBOOK_KIND_ID,EBOOK_KIND_DESC,SORT_ID) values "
                           "('202612120001','  動物  ',3),('202612120002',NULL,12.5);"));
        ASSERT_TRUE(db.openDatabase());
    }
};

// This fixed text starts every database error box, ahead of the driver's message and the SQL.
const QString kErrorPrefix = QStringLiteral(
    "請按下鍵盤上【Print Screen】的按鍵，然後開啟【小畫家】貼上，將此訊息畫面列印出來，"
    "然後轉交予經銷商或系統相關人員做處理。\n\n");

}  // namespace

// queryValue gives the first column of the first row, trimmed. A NULL cell and an empty result
// both give an empty string, and 12.5 keeps its fraction.
TEST_F(DatabaseTest, QueryValueTrimsAndGivesEmptyForNullOrNoRow) {
    EXPECT_EQ(
        db.queryValue("select EBOOK_KIND_DESC from EBOOK_M01 where EBOOK_KIND_ID='202612120001'"),
        QStringLiteral("動物"));
    EXPECT_EQ(
        db.queryValue("select EBOOK_KIND_DESC from EBOOK_M01 where EBOOK_KIND_ID='202612120002'"),
        QString());
    EXPECT_EQ(db.queryValue("select EBOOK_KIND_DESC from EBOOK_M01 where 1=0"), QString());
    // Only the first row counts: ordered by SORT_ID, 3 comes before 12.5.
    EXPECT_EQ(db.queryValue("select SORT_ID from EBOOK_M01 order by SORT_ID"), QStringLiteral("3"));
    EXPECT_EQ(db.queryValue("select max(SORT_ID) from EBOOK_M01"), QStringLiteral("12.5"));
    EXPECT_EQ(db.sqlStatus(), QStringLiteral("successful"));
    EXPECT_TRUE(dialogs.records().empty());
}

TEST_F(DatabaseTest, QueryTableKeepsBlanksAndLeavesNullCellsEmpty) {
    ResultTable t;
    ASSERT_TRUE(
        db.queryTable("select EBOOK_KIND_ID,EBOOK_KIND_DESC,SORT_ID from EBOOK_M01 "
                      "order by EBOOK_KIND_ID",
                      3, t));
    EXPECT_EQ(t.rowCount(), 2);
    EXPECT_EQ(t.columnCount(), 3);
    // Unlike queryValue, queryTable keeps the surrounding spaces.
    EXPECT_EQ(t.at(2, 1), QStringLiteral("  動物  "));
    EXPECT_EQ(t.at(3, 1), QStringLiteral("3"));
    EXPECT_EQ(t.at(2, 2), QString());
    EXPECT_EQ(t.at(3, 2), QStringLiteral("12.5"));
    // An index outside the 1-based table, such as 0,0, gives an empty string.
    EXPECT_EQ(t.at(0, 0), QString());

    // A query with no rows makes queryTable return false and empties the table it was given, which
    // held 2 rows before.
    EXPECT_FALSE(db.queryTable("select EBOOK_KIND_ID from EBOOK_M01 where 1=0", 1, t));
    EXPECT_EQ(t.rowCount(), 0);
    EXPECT_TRUE(dialogs.records().empty());
}

TEST_F(DatabaseTest, LongValuesAreReadWhole) {
    // 2000 wide characters plus an end marker, so cutting the value anywhere would lose the
    // marker.
    const QString longName = QString(QStringLiteral("長")).repeated(2000) + QStringLiteral("end");
    ASSERT_TRUE(db.executeSql("update EBOOK_M01 set EBOOK_KIND_DESC='" + longName +
                              "' where EBOOK_KIND_ID='202612120001'"));
    db.closeStatement();
    EXPECT_EQ(
        db.queryValue("select EBOOK_KIND_DESC from EBOOK_M01 where EBOOK_KIND_ID='202612120001'"),
        longName);
    ResultTable t;
    ASSERT_TRUE(db.queryTable(
        "select EBOOK_KIND_DESC from EBOOK_M01 where EBOOK_KIND_ID='202612120001'", 1, t));
    EXPECT_EQ(t.at(1, 1), longName);
    EXPECT_TRUE(dialogs.records().empty());
}

TEST_F(DatabaseTest, FailingStatementShowsTheDatabaseErrorBox) {
    const QString bad = QStringLiteral(" select SOME_COLUMN from NO_SUCH_TABLE");
    EXPECT_EQ(db.queryValue(bad), QString());
    EXPECT_EQ(db.sqlStatus(), QStringLiteral("data not found"));
    ASSERT_EQ(dialogs.records().size(), 1u);
    const DialogRecord& box = dialogs.records()[0];
    EXPECT_EQ(box.title, QStringLiteral("QBT_Publish  執行資料庫錯誤"));
    EXPECT_EQ(box.icon, MsgIcon::None);
    EXPECT_EQ(box.buttons, MsgButtons::Ok);
    // The box text is the fixed prefix, then the driver's error text, then the SQL exactly as
    // sent.
    EXPECT_EQ(box.text, kErrorPrefix + db.sqlErrorText() + "\n\nSQL Command : \n" + bad);
    EXPECT_TRUE(db.sqlErrorText().contains(QStringLiteral("NO_SUCH_TABLE")))
        << db.sqlErrorText().toStdString();

    ResultTable t;
    // Each failing call raises its own box, so the count reaches 2.
    EXPECT_FALSE(db.queryTable(bad, 2, t));
    EXPECT_EQ(t.rowCount(), 0);
    EXPECT_EQ(dialogs.records().size(), 2u);

    // A constraint violation is a failing statement too; the next good one is "successful".
    EXPECT_FALSE(db.executeSql("insert into EBOOK_M01 (EBOOK_KIND_ID) values ('202612120001')"));
    db.closeStatement();
    EXPECT_EQ(db.sqlStatus(), QStringLiteral("data not found"));
    // The status reflects only the last statement, so a good query after the failure sets it back
    // to successful.
    EXPECT_EQ(db.queryValue("select count(*) from EBOOK_M01"), QStringLiteral("2"));
    EXPECT_EQ(db.sqlStatus(), QStringLiteral("successful"));
    EXPECT_EQ(dialogs.records().size(), 3u);
}

TEST_F(DatabaseTest, OnlyOneStatementRunsPerCall) {
    // Two statements in one call fail as a whole: neither the update nor the delete takes effect,
    // and one box is shown.
    EXPECT_FALSE(db.executeSql("update EBOOK_M01 set SORT_ID=9; delete from EBOOK_C01"));
    db.closeStatement();
    EXPECT_EQ(db.sqlStatus(), QStringLiteral("data not found"));
    EXPECT_EQ(dialogs.records().size(), 1u);
    // A fresh install holds 5 sound rows, so still seeing 5 shows the delete never ran.
    EXPECT_EQ(db.queryValue("select count(*) from EBOOK_C01"), QStringLiteral("5"));
    EXPECT_EQ(db.queryValue("select max(SORT_ID) from EBOOK_M01"), QStringLiteral("12.5"));
    // A trailing semicolon alone is fine.
    EXPECT_EQ(db.queryValue("select count(*) from EBOOK_M01 ; "), QStringLiteral("2"));
}

TEST_F(DatabaseTest, AccessIsNullIsUnderstood) {
    const QString maxPic = QStringLiteral(
        " select iif(isNull(max(PIC_ID)),0,max(PIC_ID)) from EBOOK_T01 where "
        "EBOOK_ID='202612120001'");
    // With no pictures max is NULL and the iif gives 0; after one picture with PIC_ID 7 it gives
    // 7.
    EXPECT_EQ(db.queryValue(maxPic), QStringLiteral("0"));
    test::runSqlDirect(
        install.databaseFile(),
        "insert into EBOOK_T01 (EBOOK_ID,PIC_ID,SORT_ID) values ('202612120001',7,7)");
    EXPECT_EQ(db.queryValue(maxPic), QStringLiteral("7"));
    // Letter case and a space before the parenthesis do not matter, and the NULL name gives 1.
    EXPECT_EQ(db.queryValue("select ISNULL (EBOOK_KIND_DESC) from EBOOK_M01 where SORT_ID=12.5"),
              QStringLiteral("1"));
    EXPECT_TRUE(dialogs.records().empty());
}

TEST(AccessDialect, RewritesOnlyCallsOutsideLiterals) {
    // Only a whole-word isNull outside single-quoted literals, followed by an opening parenthesis
    // after optional spaces, is replaced by the double-quoted name. Doubled quotes stay inside
    // their literal, and a name already quoted is left alone.
    const std::pair<const char*, const char*> cases[] = {
        {"select iif(isNull(max(X)),0,max(X))", "select iif(\"isNull\"(max(X)),0,max(X))"},
        {"select ISNULL (a)", "select \"isNull\" (a)"},
        {"select 'isNull(x)' , isnull(b)", "select 'isNull(x)' , \"isNull\"(b)"},
        {"select myisNull(a), isNullx(b)", "select myisNull(a), isNullx(b)"},
        {"select a from t where a isnull", "select a from t where a isnull"},
        {"select \"isNull\"(a)", "select \"isNull\"(a)"},
        {"select 'it''s isNull(' , isNull(c)", "select 'it''s isNull(' , \"isNull\"(c)"},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(rewriteAccessDialect(QString::fromUtf8(in)), QString::fromUtf8(out)) << in;
}

TEST_F(DatabaseTest, OpensOnceAndUsesWriteAheadLog) {
    // Calling openDatabase on an open Database still returns true.
    EXPECT_TRUE(db.openDatabase());
    EXPECT_TRUE(db.isOpen());
    EXPECT_EQ(db.queryValue("PRAGMA journal_mode").toLower(), QStringLiteral("wal"));
    db.closeDatabase();
    EXPECT_FALSE(db.isOpen());
    // A second closeDatabase is allowed and raises no box.
    db.closeDatabase();
    EXPECT_TRUE(dialogs.records().empty());
    EXPECT_TRUE(actions.exitCodes.empty());
}

TEST_F(DatabaseTest, TransactionsCommitOrRollBackTogether) {
    ASSERT_TRUE(db.beginTransaction());
    db.executeSql("delete from EBOOK_M01");
    db.closeStatement();
    // The rollback brings both rows back even though the delete ran.
    db.rollbackTransaction();
    EXPECT_EQ(db.queryValue("select count(*) from EBOOK_M01"), QStringLiteral("2"));
    ASSERT_TRUE(db.beginTransaction());
    db.executeSql("delete from EBOOK_M01 where SORT_ID=3");
    db.closeStatement();
    ASSERT_TRUE(db.commitTransaction());
    // The commit is checked over a separate direct connection, so it must be visible outside db's
    // own connection.
    EXPECT_EQ(test::readSqlDirect(install.databaseFile(), "select count(*) from EBOOK_M01"),
              QStringLiteral("1"));
}

TEST(DatabaseOpen, ReadOnlyFileOpensAndTakesChanges) {
    test::TempInstall install;
    // The file is left with read permissions only, and opening and writing must still succeed,
    // with the owner able to write afterwards.
    QFile::setPermissions(install.databaseFile(), QFile::ReadOwner | QFile::ReadGroup);
    ScriptedDialogs dialogs;
    test::RecordingActions actions;
    Database db(install.databaseFile(), QStringLiteral("QBT_Publish"), dialogs);
    ASSERT_TRUE(db.openDatabase());
    EXPECT_TRUE(db.executeSql("insert into EBOOK_M01 (EBOOK_KIND_ID) values ('202612120009')"));
    db.closeStatement();
    EXPECT_TRUE(QFile::permissions(install.databaseFile()) & QFile::WriteOwner);
    EXPECT_TRUE(dialogs.records().empty());
}

// The program decides what follows (the publisher and the menu end): the handler runs once.
TEST(DatabaseOpen, UnusableFileTellsTheUserAndRunsTheFailureHandler) {
    test::TempInstall install;
    const QString garbage = install.filePath("Database/garbage.db");
    QFile f(garbage);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(4096, 'x'));
    f.close();
    // A missing file and a file of 4096 x bytes fail the same way: one box, the handler called
    // once, and the missing file is not created.
    for (const QString& file : {install.filePath("Database/missing.db"), garbage}) {
        ScriptedDialogs dialogs;
        int failures = 0;
        Database db(file, QStringLiteral("QBT_Publish"), dialogs);
        db.setOpenFailureHandler([&failures] { ++failures; });
        EXPECT_FALSE(db.openDatabase());
        EXPECT_FALSE(db.isOpen());
        ASSERT_EQ(dialogs.records().size(), 1u);
        EXPECT_EQ(dialogs.records()[0].text, QStringLiteral("連線失敗"));
        EXPECT_EQ(dialogs.records()[0].title, QStringLiteral("注意"));
        EXPECT_EQ(dialogs.records()[0].icon, MsgIcon::None);
        EXPECT_EQ(failures, 1);
    }
    EXPECT_FALSE(QFile::exists(install.filePath("Database/missing.db")));
}

// A batch of writes is all or nothing: a failed statement takes back the ones before it.
TEST_F(DatabaseTest, ABatchStopsAtItsFirstFailureAndKeepsNothingOfIt) {
    const QString rename = QStringLiteral(
        "update EBOOK_M01 set EBOOK_KIND_DESC='植物' where EBOOK_KIND_ID='202612120001'");
    // The second statement fails, so the rename before it is undone and the delete after it never
    // runs.
    EXPECT_FALSE(db.runBatch({rename, QStringLiteral("update NO_SUCH_TABLE set X=1"),
                              QStringLiteral("delete from EBOOK_M01")}));
    ASSERT_EQ(dialogs.records().size(), 1u);  // the failing statement's box, once
    EXPECT_EQ(db.queryValue("select count(*) from EBOOK_M01"), QStringLiteral("2"));
    EXPECT_EQ(
        db.queryValue("select EBOOK_KIND_DESC from EBOOK_M01 where EBOOK_KIND_ID='202612120001'"),
        QStringLiteral("動物"));

    EXPECT_TRUE(db.runBatch({rename}));
    EXPECT_EQ(
        db.queryValue("select EBOOK_KIND_DESC from EBOOK_M01 where EBOOK_KIND_ID='202612120001'"),
        QStringLiteral("植物"));
    // The connection is usable for a next batch after a rolled-back one.
    EXPECT_TRUE(db.runBatch({QStringLiteral("delete from EBOOK_M01")}));
    EXPECT_EQ(db.queryValue("select count(*) from EBOOK_M01"), QStringLiteral("0"));
}
