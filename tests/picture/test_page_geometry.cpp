#include "page_geometry.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace qbt::picture;

TEST(PageGeometry, PhotosLandCentredOnTheBlackPage) {
    struct Case {
        int w, h;
        bool scaled;
        int copyW, copyH, left, top;
    };
    const Case cases[] = {
        {4000, 3000, true, 2000, 1500, 24, 0},    // scale 0.5, bars left and right
        {1000, 800, false, 1000, 800, 524, 350},  // never enlarged
        {1001, 799, false, 1001, 799, 524, 350},  // 523.5 and 350.5, halves to even
        {4096, 1024, true, 2048, 512, 0, 494},    // panorama
        {3000, 4000, true, 1125, 1500, 462, 0},   // portrait: 461.5 to even
        {2048, 1500, false, 2048, 1500, 0, 0},    // exactly a page
        {2049, 1500, true, 2048, 1499, 0, 0},     // 1499.27 rounded in the thumbnail way
        {1, 1, false, 1, 1, 1024, 750},           // 1023.5 and 749.5, halves to even
        {6000, 6000, true, 1500, 1500, 274, 0},
    };
    for (const Case& c : cases) {
        const PageGeometry g = pageGeometry(c.w, c.h);
        EXPECT_EQ(g.scaled, c.scaled) << c.w << "x" << c.h;
        EXPECT_EQ(g.copyWidth, c.copyW) << c.w << "x" << c.h;
        EXPECT_EQ(g.copyHeight, c.copyH) << c.w << "x" << c.h;
        EXPECT_EQ(g.left, c.left) << c.w << "x" << c.h;
        EXPECT_EQ(g.top, c.top) << c.w << "x" << c.h;
        EXPECT_LE(g.left + g.copyWidth, kPageWidth);
        EXPECT_LE(g.top + g.copyHeight, kPageHeight);
    }
    EXPECT_FLOAT_EQ(pageGeometry(4000, 3000).scale, 0.5f);
}

TEST(PageGeometry, ThumbnailOfAPageIs120By88) {
    int w = 0, h = 0;
    thumbnailSize(kPageWidth, kPageHeight, kThumbLongSide, w, h);
    EXPECT_EQ(w, 120);
    EXPECT_EQ(h, 88);
    thumbnailSize(100, 50, 120, w, h);  // smaller pictures stay as they are
    EXPECT_EQ(w, 100);
    EXPECT_EQ(h, 50);
}

// The whole factor leaves at least the copy's pixels, whichever way the picture turns out to be.
TEST(PageGeometry, ShrinkFactorKeepsEnoughPixelsForTheCopy) {
    const int cases[][3] = {{4000, 3000, 2},    {4032, 3024, 2}, {3024, 4032, 2},
                            {10000, 10000, 6},  {2048, 1500, 1}, {100, 100, 1},
                            {100000, 1000, 16}, {4000, 100, 1},  {20000, 15000, 10}};
    for (const auto& [w, h, factor] : cases) {
        EXPECT_EQ(shrinkFactor(w, h), factor) << w << " x " << h;
        const PageGeometry upright = pageGeometry(w, h), turned = pageGeometry(h, w);
        EXPECT_GE(w / factor, std::max(upright.copyWidth, turned.copyHeight)) << w << " x " << h;
        EXPECT_GE(h / factor, std::max(upright.copyHeight, turned.copyWidth)) << w << " x " << h;
    }
}
