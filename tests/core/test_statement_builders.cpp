// The statement builders give exactly the texts the windows have always sent.

#include "statement_texts.h"

using namespace qbt;
using namespace qbt::test::statements;

// Each qbt::sql builder is compared with the reference text for the same window statement from
// statement_texts.h.
TEST(StatementBuilders, GiveTheTextsTheWindowsRun) {
    const QString name = QStringLiteral(" 老師's 最愛 ");
    EXPECT_EQ(sql::categoryTable(), categoryTableQuery());
    EXPECT_EQ(sql::categoryList(), categoryListQuery());
    // The sort number is normalised as numericValue does: ' 12.50abc' becomes 12.5 and '007'
    // becomes 7. The reference builders take no user or time, so they must match what kUser and
    // kNow produce.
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
    // A sort number with no leading digit becomes 0.
    EXPECT_EQ(sql::ebookUpdate(kBear, name, kAnimals, QStringLiteral("x"), kUser, kNow),
              ebookUpdate(kBear, name, kAnimals, QStringLiteral("0")));
    // Deleting e-books gives two statements with the same keys, for EBOOK_M02 first and then
    // EBOOK_T01.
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
    // Picture 13 on page 11, with the file name the picture helpers give it.
    EXPECT_EQ(sql::pictureInsert(kBear, 13, pictureFile(kBear, 13), 11, kUser, kNow),
              pictureInsert(kBear, 13, pictureFile(kBear, 13), 11));
    EXPECT_EQ(sql::pictureList(kBear), pictureListQuery(kBear));
    // The picture number arrives as text here and as an integer in the reference; both must
    // produce the same statement.
    EXPECT_EQ(sql::pictureDelete(kBear, QStringLiteral("7")), pictureDelete(kBear, 7));
    EXPECT_EQ(sql::ebookName(kTom), ebookNameQuery(kTom));
    EXPECT_EQ(sql::pageNumberUpdate(3, kBear, QStringLiteral("12")), sortUpdate(3, kBear, 12));
    // pictureFileName must agree with the reference file name, since the insert stores that name.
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
    // The package folder is built from the category name, e-book name and key.
    const QString folder =
        packageFolder(QStringLiteral("動物"), QStringLiteral("小熊的一天"), kBear);
    EXPECT_EQ(sql::generationUpdate(kBear, folder, QStringLiteral("小星星"), kUser, kNow),
              generationUpdate(kBear, folder, QStringLiteral("小星星")));
}

TEST(StatementBuilders, GiveTheBrowserText) {
    EXPECT_EQ(sql::generatedList(), browserListQuery());
}
