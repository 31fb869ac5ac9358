/*
 * Checks the paging arithmetic and the small text helpers the list windows use, each against a
 * table of expected results.
 */
#include "database.h"
#include "paging.h"

#include <gtest/gtest.h>

using namespace qbt;

TEST(Paging, PagesClampingAndDataRows) {
    struct Case {
        // rows is the row count and asked the requested page; pages and shown are the expected
        // page count and the page actually shown.
        int rows, asked, pages, shown;
    };
    // At ten rows a page, 11 rows make 2 pages and 32767 make 3277. A page below 1 becomes 1, a
    // page past the end becomes the last, and with no rows the page shown is still 1.
    const Case cases[] = {
        {0, 1, 0, 1},  {0, 0, 0, 1},  {1, 1, 1, 1},   {10, 1, 1, 1}, {11, 2, 2, 2},
        {11, 5, 2, 2}, {20, 3, 2, 2}, {21, -4, 3, 1}, {21, 0, 3, 1}, {32767, 9999, 3277, 3277},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(totalPagesFor(c.rows, 10), c.pages) << c.rows;
        EXPECT_EQ(clampPage(c.asked, c.pages), c.shown) << c.rows << " asked " << c.asked;
    }
    // dataRowOf(page, page size, index in page) counts from 1: page 3, index 9 gives (3-1)*10+9+1
    // = 30.
    EXPECT_EQ(dataRowOf(1, 10, 0), 1);
    EXPECT_EQ(dataRowOf(2, 10, 0), 11);
    EXPECT_EQ(dataRowOf(3, 10, 9), 30);
}

TEST(Paging, NumericValueReadsTheBeginningOfTheText) {
    // Leading blanks and a sign are skipped, then digits and one point are read and trailing zeros
    // dropped. Anything else ends the number, and text with no leading ASCII digit or point gives
    // 0, as full-width digits do.
    const std::pair<const char*, const char*> cases[] = {
        {"3", "3"},  {"  12.5", "12.5"}, {"12.50", "12.5"}, {"007", "7"}, {"abc", "0"},
        {"", "0"},   {"5abc", "5"},      {"-2", "-2"},      {"+4", "4"},  {".5", "0.5"},
        {"5.", "5"}, {"1 2", "1"},       {"-0", "0"},       {"0.0", "0"}, {"3.1.4", "3.1"},
        {"-", "0"},  {"１２", "0"},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(numericValue(QString::fromUtf8(in)), QString::fromLatin1(out)) << in;
}

TEST(Paging, SortNumbersOfTheAddDialogsArePlainDigits) {
    // Only ASCII digits pass, leading zeros allowed; 2147483648, past the largest 32-bit int,
    // still passes.
    for (const char* ok : {"0", "7", "0012", "2147483648"})
        EXPECT_TRUE(isValidSortNumber(ok)) << ok;
    for (const char* bad : {"", "-1", "1.5", "abc", "1e3", "1 2", "+3", "１２"})
        EXPECT_FALSE(isValidSortNumber(QString::fromUtf8(bad))) << bad;
}

TEST(Paging, FindListIndexCountsFromZeroAndFallsBackToTheFirst) {
    ResultTable t;
    // Two columns; each key is stored in the row just appended, whose number is the new
    // rowCount().
    t.reset(2);
    for (const char* key : {"A", "B", "C"}) {
        t.appendRow();
        t.set(1, t.rowCount(), QString::fromLatin1(key));
    }
    // The answer counts from 0, and a missing or empty key falls back to 0, the first row.
    EXPECT_EQ(findListIndex(QStringLiteral("A"), t), 0);
    EXPECT_EQ(findListIndex(QStringLiteral("C"), t), 2);
    EXPECT_EQ(findListIndex(QStringLiteral("missing"), t), 0);
    EXPECT_EQ(findListIndex(QString(), t), 0);
}
