/*
 * Checks newDailyKey. A key is the clock's day stamp followed by a four-digit counter set one
 * above that day's highest key; counting restarts at 0001 on a new day, and an optional condition
 * narrows the rows considered.
 */
#include "catalog.h"
#include "database.h"
#include "scripted_dialogs.h"
#include "test_support.h"

#include <gtest/gtest.h>

using namespace qbt;

TEST(NewDailyKey, CountsWithinTheDayAndStartsAgainTheNext) {
    test::TempInstall install;
    ScriptedDialogs dialogs;
    test::RecordingActions actions;
    Database db(install.databaseFile(), QStringLiteral("QBT_Publish"), dialogs);
    ASSERT_TRUE(db.openDatabase());
    test::FixedClock clock(QDateTime(QDate(2026, 12, 12), QTime(23, 59, 59)));
    auto next = [&] { return newDailyKey(db, "EBOOK_M01", "EBOOK_KIND_ID", "", clock); };
    auto insert = [&](const QString& key) {
        ASSERT_TRUE(db.executeSql("insert into EBOOK_M01 (EBOOK_KIND_ID) values ('" + key + "')"));
        db.closeStatement();
    };

    insert(QStringLiteral("202612110007"));  // yesterday's keys do not count
    EXPECT_EQ(next(), QStringLiteral("202612120001"));
    insert(next());
    EXPECT_EQ(next(), QStringLiteral("202612120002"));
    // The counter follows the highest key rather than the number of keys, so after 0041 comes
    // 0042.
    insert(QStringLiteral("202612120041"));
    EXPECT_EQ(next(), QStringLiteral("202612120042"));

    // Crossing midnight changes the day stamp, so the count starts again.
    clock.set(QDateTime(QDate(2026, 12, 13), QTime(0, 0, 0)));
    EXPECT_EQ(next(), QStringLiteral("202612130001"));

    // The condition narrows the rows considered.
    clock.set(QDateTime(QDate(2026, 12, 12), QTime(9, 0, 0)));
    EXPECT_EQ(newDailyKey(db, "EBOOK_M01", "EBOOK_KIND_ID", "SORT_ID=99", clock),
              QStringLiteral("202612120001"));
    EXPECT_TRUE(dialogs.records().empty());
}
