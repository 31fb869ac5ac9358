/*
 * Checks the picture helpers that need no window: file names and short captions, the folder the
 * photo picker opens in, the new page order after a drag, and the thumbnail grid and placement
 * arithmetic. As the expected numbers show, that arithmetic works in twips, 15 to a pixel.
 */
#include "pictures.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QTemporaryDir>

using namespace qbt;

TEST(Pictures, FileNamesAndShortCaptions) {
    // The page number is padded to five digits after a hyphen; a longer number is kept whole.
    EXPECT_EQ(pictureFileName("202612120001", 7), QStringLiteral("202612120001-00007.jpg"));
    EXPECT_EQ(pictureFileName("E1", 123456), QStringLiteral("E1-123456.jpg"));
    // A name over ten characters keeps its first six characters, a tilde, the last five of its
    // stem and its extension. A folder part before a backslash is dropped first.
    const std::pair<const char*, const char*> cases[] = {
        {"202612120001-00012.jpg", "202612~00012.jpg"},
        {"photo.jpg", "photo.jpg"},
        {"abcdefghij", "abcdefghij"},          // ten characters stay
        {"abcdefghijklmnop", "abcdef~lmnop"},  // no extension at all
        {"dir\\202612120001-00012.jpg", "202612~00012.jpg"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(shortCaption(in), QString(out)) << in;
}

TEST(Pictures, ThePhotoPickerOpensWhereTheTeachersPhotosAre) {
    QTemporaryDir home;
    const QByteArray oldHome = qgetenv("HOME");
    const QByteArray oldConfig = qgetenv("XDG_CONFIG_HOME");
    // HOME and the configuration folder both point into the temporary folder, so the account's own
    // settings cannot change the answer. Both are restored at the end.
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", home.filePath(".config").toUtf8());
    EXPECT_EQ(photoPickerFolder(QString()), home.path());  // no Pictures folder yet
    QDir(home.path()).mkdir("Pictures");
    EXPECT_EQ(photoPickerFolder(QString()), home.filePath("Pictures"));
    const QString trip = home.filePath("Pictures/遠足");
    QDir().mkpath(trip);
    // An existing folder given by the caller wins; a missing one falls back to Pictures.
    EXPECT_EQ(photoPickerFolder(trip), trip);
    EXPECT_EQ(photoPickerFolder(home.filePath("gone")), home.filePath("Pictures"));
    qputenv("HOME", oldHome);
    if (oldConfig.isEmpty())
        qunsetenv("XDG_CONFIG_HOME");
    else
        qputenv("XDG_CONFIG_HOME", oldConfig);
}

TEST(Pictures, MovePicturesPutsTheSelectionInFrontOfTheDrop) {
    struct Case {
        int drop;
        std::vector<int> selected, order;
    };
    // movePictures(6, drop, selection) gives the new page order. The selected pages, in page
    // order, go just in front of the page dropped on; dropping on a selected page puts the
    // selection where that page was.
    const Case cases[] = {
        {2, {5}, {1, 5, 2, 3, 4, 6}},    {5, {2}, {1, 3, 4, 2, 5, 6}},
        {6, {2}, {1, 3, 4, 5, 2, 6}},     // never after the last
        {5, {5, 2}, {1, 3, 4, 2, 5, 6}},  // dropped on a selected one
        {3, {3}, {1, 2, 3, 4, 5, 6}},     // a click: nothing moves
        {1, {6, 4}, {4, 6, 1, 2, 3, 5}},
    };
    for (const Case& c : cases) EXPECT_EQ(movePictures(6, c.drop, c.selected), c.order) << c.drop;
}

TEST(Pictures, ThumbnailGridGeometry) {
    struct Case {
        int pictures, viewportWidth, checkBox;
        int cellWidth, box, cellHeight, pitch, rows, canvas;
        bool scroll;
        int scrollMax;
    };
    // The expected numbers follow these rules. cellHeight is imageBox + 15 + the check box height
    // in pixels (108+15+17 = 140; 107+15+0 = 122). rowPitch is cellHeight + 5, imageBox is
    // cellWidth - 10, and the canvas is 150 twips plus rows × pitch × 15 (150 + 3×145×15 = 6675).
    const Case cases[] = {
        {0, 11220, 255, 118, 108, 140, 145, 0, 150, false, 0},
        {7, 11220, 255, 118, 108, 140, 145, 2, 4500, false, 0},
        {18, 11220, 255, 118, 108, 140, 145, 3, 6675, true, 3},
        {6, 11115, 0, 117, 107, 122, 127, 1, 2055, false, 0},  // the quick sort's grid
    };
    for (const Case& c : cases) {
        const ThumbGridGeometry g =
            thumbGridGeometry(c.pictures, 6, c.viewportWidth, 6060, c.checkBox);
        EXPECT_EQ(g.cellWidth, c.cellWidth) << c.pictures;
        EXPECT_EQ(g.imageBox, c.box) << c.pictures;
        EXPECT_EQ(g.cellHeight, c.cellHeight) << c.pictures;
        EXPECT_EQ(g.rowPitch, c.pitch) << c.pictures;
        EXPECT_EQ(g.rows, c.rows) << c.pictures;
        EXPECT_EQ(g.canvasHeightTwips, c.canvas) << c.pictures;
        // Scrolling turns on only when the canvas is taller than the 6060-twip viewport: 6675
        // scrolls, 4500 does not.
        EXPECT_EQ(g.scrollEnabled, c.scroll) << c.pictures;
        EXPECT_EQ(g.scrollMax, c.scrollMax) << c.pictures;
    }
    const ThumbGridGeometry g = thumbGridGeometry(18, 6, 11220, 6060, 255);
    // Cells start 5 pixels in and sit 123 apart, cellWidth + 5. Picture 7 begins the second row at
    // top 5 + 145 = 150, and picture 18 is in the third row at 295.
    EXPECT_EQ(g.cellLeft(1), 5);
    EXPECT_EQ(g.cellLeft(2), 128);
    EXPECT_EQ(g.cellLeft(7), 5);
    EXPECT_EQ(g.cellTop(7), 150);
    EXPECT_EQ(g.cellTop(18), 295);
}

TEST(Pictures, ThumbnailPlacementInItsBox) {
    // 120 × 88 in a 108 box: wider only, so kept and clipped by the panel.
    ThumbPlacement p = thumbPlacement(120, 88, 108);
    // Sizes are pixels × 15. left and top centre the picture in the 1620-twip box and add 75
    // twips: 75 + (1620 - 1800) / 2 = -15, and 75 + (1620 - 1320) / 2 = 225.
    EXPECT_EQ(p.width, 1800);
    EXPECT_EQ(p.height, 1320);
    EXPECT_EQ(p.left, -15);
    EXPECT_EQ(p.top, 225);
    p = thumbPlacement(200, 150, 108);  // larger both ways: shrunk to the box
    // Scaled to 108 × 81 pixels; the top, 75 + (1620 - 1215) / 2, drops its half to 277.
    EXPECT_EQ(p.width, 1620);
    EXPECT_EQ(p.height, 1215);
    EXPECT_EQ(p.left, 75);
    EXPECT_EQ(p.top, 277);
    // Larger both ways and taller, so scaled by height to 54 × 108 pixels.
    p = thumbPlacement(150, 300, 108);
    EXPECT_EQ(p.width, 810);
    EXPECT_EQ(p.height, 1620);
    p = thumbPlacement(100, 200, 108);  // narrower than the box: kept
    EXPECT_EQ(p.width, 1500);
    EXPECT_EQ(p.height, 3000);
}
