/*
 * Checks CreateThumb, which turns a supported picture into a 2048 × 1500 JPEG page and a 120 × 88
 * thumbnail, against the corpus table and against hand-made cases. Where the copy should sit comes
 * from pageGeometry for the picture's size as seen, and every pixel check reads the written files
 * back through Written. The block-averaging BoxShrink is tested on its own against averages
 * computed here, fed both whole rows and rows split into interleaved column sets. Colour accuracy
 * for a Display P3 photo is measured in CIE ΔE against ImageMagick's convert, which must be
 * installed along with the sRGB profile at the path used.
 */
#include "box_shrink.h"
#include "corpus_table.h"
#include "normalise.h"
#include "page_geometry.h"
#include "picture_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

using namespace qbt::picture;
using namespace qbt::picture::test;

namespace {

bool isBlack(const Rgb& c) {
    // Within 16 per channel counts as black, leaving room for JPEG noise in the bars.
    return c.r <= 16 && c.g <= 16 && c.b <= 16;
}

// A grid of points in the black bars around the copy, kept clear of its edges (JPEG blurs them).
std::vector<std::pair<int, int>> barPoints(const PageGeometry& g) {
    // Samples every 16th pixel starting at 1 and skips any point within 8 pixels of the copy's
    // rectangle. With left 524 and width 1000, columns 516 to 1531 are skipped on the rows beside
    // the copy.
    const int margin = 8;
    std::vector<std::pair<int, int>> points;
    for (int y = 1; y < kPageHeight; y += 16) {
        for (int x = 1; x < kPageWidth; x += 16) {
            const bool nearPicture = x >= g.left - margin && x < g.left + g.copyWidth + margin &&
                                     y >= g.top - margin && y < g.top + g.copyHeight + margin;
            if (!nearPicture) points.push_back({x, y});
        }
    }
    return points;
}

// CIE L*a*b* (D65) of an sRGB colour, for colour differences.
std::array<double, 3> lab(const Rgb& c) {
    const auto linear = [](int v) {
        const double u = v / 255.0;
        // Undoes the sRGB curve: values up to 0.04045 are linear, above that the 2.4 power
        // applies; 255 gives 1.0.
        return u <= 0.04045 ? u / 12.92 : std::pow((u + 0.055) / 1.055, 2.4);
    };
    const double r = linear(c.r), g = linear(c.g), b = linear(c.b);
    // Linear RGB to XYZ, with X and Z divided by the D65 white so that white maps to 1, 1, 1 and
    // so to L* 100.
    const double xyz[3] = {(0.4124 * r + 0.3576 * g + 0.1805 * b) / 0.95047,
                           0.2126 * r + 0.7152 * g + 0.0722 * b,
                           (0.0193 * r + 0.1192 * g + 0.9505 * b) / 1.08883};
    double f[3];
    for (int i = 0; i < 3; ++i)
        f[i] = xyz[i] > 0.008856 ? std::cbrt(xyz[i]) : 7.787 * xyz[i] + 16.0 / 116;
    return {116 * f[1] - 16, 500 * (f[0] - f[1]), 200 * (f[1] - f[2])};
}

double deltaE(const Rgb& a, const Rgb& b) {
    const std::array<double, 3> p = lab(a), q = lab(b);
    // Straight distance in L*a*b* (CIE76): black against white gives 100.
    return std::hypot(p[0] - q[0], p[1] - q[1], p[2] - q[2]);
}

}  // namespace

// Every good picture becomes a 2048 × 1500 page at 24 bits with the picture placed by the page
// geometry of its size as seen, black around it, its colours kept, upright; and a 120 × 88
// thumbnail of that page.
TEST(Normalise, EveryGoodPictureBecomesACorrectPage) {
    // Every picture writes the same two file names in one folder, so each CreateThumb replaces the
    // previous output.
    TempFolder folder;
    for (const GoodPicture& p : goodPictures()) {
        SCOPED_TRACE(p.name);
        const std::string page = folder.file("page.jpg"), thumb = folder.file("paget.jpg");
        const NormaliseResult r = CreateThumb(corpusFile(p.name), page, thumb);
        ASSERT_TRUE(r.ok) << r.code << ": " << r.message;
        EXPECT_EQ(r.code, "");
        // The reported size is after orientation, so a portrait stored as landscape must report
        // its upright width and height.
        EXPECT_EQ(r.width, p.width);
        EXPECT_EQ(r.height, p.height);

        Written written(page);
        ASSERT_TRUE(written.loaded());
        EXPECT_EQ(FreeImage_GetFileType(page.c_str(), 0), FIF_JPEG);
        EXPECT_EQ(written.width(), 2048);
        EXPECT_EQ(written.height(), 1500);
        EXPECT_EQ(written.bitsPerPixel(), 24);

        // The copy's rectangle is recomputed from the size as seen, the same geometry CreateThumb
        // must have used.
        const PageGeometry g = pageGeometry(p.width, p.height);
        int grey = 0;
        for (const auto& [x, y] : barPoints(g)) {
            // Only the first three non-black points are reported one by one, but grey counts every
            // one of them for the check after the loop.
            if (!isBlack(written.at(x, y)) && grey++ < 3)
                ADD_FAILURE() << "bar at " << x << "," << y << " is " << written.at(x, y);
        }
        EXPECT_EQ(grey, 0) << "points of the bars that are not black";
        for (const Probe& probe : p.probes) {
            // Maps a probe into the page: for 1000 × 800 placed at 524, 350, fx 0.5 lands on
            // column 524 + 500 = 1024.
            const int x = g.left + static_cast<int>(probe.fx * g.copyWidth);
            const int y = g.top + static_cast<int>(probe.fy * g.copyHeight);
            // A tolerance of 40 per channel allows for JPEG loss and for the colour conversion.
            EXPECT_TRUE(similar(written.at(x, y), probe.colour, 40))
                << "at " << probe.fx << "," << probe.fy << " expected " << probe.colour << ", got "
                << written.at(x, y);
        }

        Written small(thumb);
        ASSERT_TRUE(small.loaded());
        EXPECT_EQ(FreeImage_GetFileType(thumb.c_str(), 0), FIF_JPEG);
        EXPECT_EQ(small.width(), 120);
        EXPECT_EQ(small.height(), 88);
        EXPECT_EQ(small.bitsPerPixel(), 24);
    }
}

TEST(Normalise, SmallPicturesAreNotEnlargedAndSitWhereTheGeometrySays) {
    // 1000 × 800 is not enlarged: centred, it covers columns 524 to 1523 and rows 350 to 1149, and
    // the checks keep 3 or 4 pixels inside or outside each edge because JPEG blurs it.
    TempFolder folder;
    const std::string page = folder.file("page.jpg"), thumb = folder.file("paget.jpg");

    ASSERT_TRUE(CreateThumb(corpusFile("flat-1000x800.png"), page, thumb).ok);
    {
        Written w(page);
        const Rgb green{30, 160, 90};
        EXPECT_TRUE(similar(w.at(524 + 3, 350 + 3), green, 24)) << w.at(527, 353);
        EXPECT_TRUE(similar(w.at(1523 - 3, 1149 - 3), green, 24)) << w.at(1520, 1146);
        EXPECT_TRUE(isBlack(w.at(524 - 4, 700))) << w.at(520, 700);
        EXPECT_TRUE(isBlack(w.at(1524 + 3, 700))) << w.at(1527, 700);
        EXPECT_TRUE(isBlack(w.at(1000, 350 - 4))) << w.at(1000, 346);
        EXPECT_TRUE(isBlack(w.at(1000, 1150 + 3))) << w.at(1000, 1153);
        // Centre and corner of the thumbnail show that it was made from the finished page, bars
        // included.
        Written t(thumb);  // the thumbnail is the page made small: green middle, black edge
        EXPECT_TRUE(similar(t.at(60, 44), green, 24)) << t.at(60, 44);
        EXPECT_TRUE(isBlack(t.at(3, 3))) << t.at(3, 3);
    }

    // 1001 × 799: left 523.5 and top 350.5 both round to even, so the picture covers columns
    // 524..1524 and rows 350..1148 exactly (the rows counted from the top).
    ASSERT_TRUE(CreateThumb(corpusFile("white-1001x799.png"), page, thumb).ok);
    {
        Written w(page);
        // Averages the channels to judge brightness; white above 192 and black below 64 leave room
        // for JPEG ringing at a hard edge.
        auto luma = [&](int x, int y) {
            const Rgb c = w.at(x, y);
            return (c.r + c.g + c.b) / 3;
        };
        // Each pair fixes one edge exactly, as the last dark pixel and the first bright one (or
        // the reverse), on row 700 or column 1000.
        EXPECT_LT(luma(523, 700), 64);
        EXPECT_GT(luma(524, 700), 192);
        EXPECT_GT(luma(1524, 700), 192);
        EXPECT_LT(luma(1525, 700), 64);
        EXPECT_LT(luma(1000, 349), 64);
        EXPECT_GT(luma(1000, 350), 192);
        EXPECT_GT(luma(1000, 1148), 192);
        EXPECT_LT(luma(1000, 1149), 64);
    }
}

TEST(Normalise, LargeJpegsAreDecodedAtReducedSizeAndTurnedUpright) {
    struct Case {
        const char* name;
        int width, height;                // as seen
        int decodedWidth, decodedHeight;  // what the decoder delivered
    };
    // The decoder's halving is used only when the half still covers the copy. 4000 × 3000 halves
    // to 2000 × 1500, which fills the page height. 3000 × 2250 needs a 2000 × 1500 copy, so its
    // half of 1500 × 1125 is too small and the full size is decoded.
    const Case cases[] = {
        {"photo-4000x3000.jpg", 4000, 3000, 2000, 1500},           // half size is exactly the copy
        {"portrait-exif6-3000x4000.jpg", 3000, 4000, 1500, 2000},  // half size, then turned
        {"photo-3000x2250.jpg", 3000, 2250, 3000, 2250},           // half would be too small
        {"photo-1600x1200.jpg", 1600, 1200, 1600, 1200},           // fits the page as it is
        {"orientation-8.jpg", 300, 400, 300, 400},
    };
    TempFolder folder;
    for (const Case& c : cases) {
        const NormaliseResult r =
            CreateThumb(corpusFile(c.name), folder.file("p.jpg"), folder.file("pt.jpg"));
        ASSERT_TRUE(r.ok) << c.name << ": " << r.message;
        EXPECT_EQ(r.width, c.width) << c.name;
        EXPECT_EQ(r.height, c.height) << c.name;
        EXPECT_EQ(r.decodedWidth, c.decodedWidth) << c.name;
        EXPECT_EQ(r.decodedHeight, c.decodedHeight) << c.name;
    }
    // The portrait stands upright: 1125 × 1500 at 462, 0, orange at the top, black bars beside.
    ASSERT_TRUE(CreateThumb(corpusFile("portrait-exif6-3000x4000.jpg"), folder.file("p.jpg"),
                            folder.file("pt.jpg"))
                    .ok);
    Written portrait(folder.file("p.jpg"));
    // Orange 5 rows below the top and sky blue 5 rows above the bottom show that the Exif turn was
    // applied.
    EXPECT_TRUE(similar(portrait.at(1024, 5), kOrange, 40)) << portrait.at(1024, 5);
    EXPECT_TRUE(similar(portrait.at(1024, 1494), kSkyBlue, 40)) << portrait.at(1024, 1494);
    // The 1125-wide copy centred in 2048 starts at 461.5, taken as 462, and ends at column 1586.
    // Each probe sits 6 pixels beside an edge: 456 and 1593 must be black, 468 and 1580 inside the
    // copy.
    EXPECT_TRUE(isBlack(portrait.at(462 - 6, 750)));
    EXPECT_FALSE(isBlack(portrait.at(462 + 6, 750)));
    EXPECT_FALSE(isBlack(portrait.at(1586 - 6, 750)));
    EXPECT_TRUE(isBlack(portrait.at(1587 + 6, 750)));
}

TEST(Normalise, ChineseNamesAndExistingFilesAreHandled) {
    TempFolder folder;
    // Chinese folder and file names check that paths that are not ASCII reach both the decoder and
    // the writer.
    const std::string pages = folder.file("電子書頁面");
    std::filesystem::create_directory(pages);
    const std::string page = pages + "/第一頁-00001.jpg", thumb = pages + "/第一頁-00001t.jpg";
    writeBytes(page, {'o', 'l', 'd'});  // an earlier file of the same name is replaced
    const NormaliseResult r = CreateThumb(corpusFile("小熊照片.jpg"), page, thumb);
    ASSERT_TRUE(r.ok) << r.message;
    // Reading the width back shows that the three placeholder bytes were replaced by a real JPEG.
    EXPECT_EQ(Written(page).width(), 2048);
    EXPECT_EQ(Written(thumb).width(), 120);
}

TEST(Normalise, AFailedWriteLeavesNoFiles) {
    TempFolder folder;
    const std::string source = corpusFile("flat-1000x800.png");
    struct Case {
        const char* what;
        std::string page, thumb;
    };
    // Each case leaves one target folder missing; the conversion must report writefailed, and
    // neither file may remain, not even the one whose folder exists.
    const Case cases[] = {
        {"page folder missing", folder.file("missing/p.jpg"), folder.file("pt.jpg")},
        {"thumbnail folder missing", folder.file("p.jpg"), folder.file("missing/pt.jpg")},
    };
    for (const Case& c : cases) {
        const NormaliseResult r = CreateThumb(source, c.page, c.thumb);
        EXPECT_FALSE(r.ok) << c.what;
        EXPECT_EQ(r.code, "writefailed") << c.what;
        EXPECT_FALSE(std::filesystem::exists(c.page)) << c.what;
        EXPECT_FALSE(std::filesystem::exists(c.thumb)) << c.what;
    }
}

// Every block is the average of its pixels composited onto black, the blocks at the right and
// bottom edges of only the pixels they hold; rows given in interlaced parts add up the same.
TEST(BoxShrink, AveragesEachBlockOntoBlack) {
    struct Unload {
        void operator()(FIBITMAP* dib) const { FreeImage_Unload(dib); }
    };
    using Bitmap = std::unique_ptr<FIBITMAP, Unload>;
    // 7 × 5 RGBA pixels shrunk by 3 give 3 × 2 blocks: the right column is one pixel wide and the
    // bottom row two pixels high.
    const int w = 7, h = 5;
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(w) * h * 4);
    for (int i = 0; i < w * h; ++i) {
        pixels[4 * i] = static_cast<std::uint8_t>(i * 7);
        pixels[4 * i + 1] = static_cast<std::uint8_t>(255 - i * 5);
        pixels[4 * i + 2] = static_cast<std::uint8_t>(i % 3 * 100);
        // Alpha runs 0, 128, 255, 255 in turn, so the blocks mix transparent, half-covered and
        // opaque pixels.
        pixels[4 * i + 3] = i % 4 == 0 ? 0 : i % 4 == 1 ? 128 : 255;
    }
    BoxShrink whole(w, h, 3), parts(w, h, 3);
    for (int y = 0; y < h; ++y) {
        const std::uint8_t* row = pixels.data() + static_cast<std::size_t>(y) * w * 4;
        whole.addRow(y, row, w);
        // Even columns, then odd ones, as an interlaced picture's passes deliver them.
        std::vector<std::uint8_t> even, odd;
        for (int x = 0; x < w; ++x)
            (x % 2 ? odd : even).insert((x % 2 ? odd : even).end(), row + 4 * x, row + 4 * x + 4);
        // The 4 even pixels start at column 0 with a stride of 2, and the 3 odd ones start at
        // column 1; together they cover the row once.
        parts.addRow(y, even.data(), (w + 1) / 2, 0, 2);
        parts.addRow(y, odd.data(), w / 2, 1, 2);
    }
    const Bitmap a(whole.finish()), b(parts.finish());
    ASSERT_TRUE(a && b);
    ASSERT_EQ(FreeImage_GetWidth(a.get()), 3u);
    ASSERT_EQ(FreeImage_GetHeight(a.get()), 2u);
    for (int cy = 0; cy < 2; ++cy) {
        for (int cx = 0; cx < 3; ++cx) {
            int sum[3] = {0, 0, 0}, n = 0;
            for (int y = cy * 3; y < std::min(h, cy * 3 + 3); ++y) {
                for (int x = cx * 3; x < std::min(w, cx * 3 + 3); ++x, ++n) {
                    const std::uint8_t* p = pixels.data() + 4 * (y * w + x);
                    // Premultiplies by alpha with rounding, as compositing onto black does:
                    // channel 200 at alpha 128 gives (25600 + 127) / 255 = 100.
                    for (int c = 0; c < 3; ++c) sum[c] += (p[c] * p[3] + 127) / 255;
                }
            }
            const BYTE* out = FreeImage_GetScanLine(a.get(), 1 - cy) + 3 * cx;
            const BYTE* same = FreeImage_GetScanLine(b.get(), 1 - cy) + 3 * cx;
            // Rounded mean over the pixels the block really holds: n is 9 for full blocks, 3 for
            // the right column's top block, 6 for the bottom row's full blocks and 2 for the
            // bottom-right one.
            const int expected[3] = {(sum[0] + n / 2) / n, (sum[1] + n / 2) / n,
                                     (sum[2] + n / 2) / n};
            EXPECT_EQ(out[FI_RGBA_RED], expected[0]) << cx << "," << cy;
            EXPECT_EQ(out[FI_RGBA_GREEN], expected[1]) << cx << "," << cy;
            EXPECT_EQ(out[FI_RGBA_BLUE], expected[2]) << cx << "," << cy;
            // Feeding whole rows and feeding split rows must produce identical bytes.
            EXPECT_EQ(std::memcmp(out, same, 3), 0) << cx << "," << cy;
        }
    }
}

// A Display P3 photo, tagged as phones tag theirs, becomes the page that ImageMagick's conversion
// with the sRGB profile gives: within 2 ΔE on average (JPEG's own loss included), where the same
// numbers taken as sRGB are far off.
TEST(Normalise, DisplayP3PhotoMatchesImageMagicksConversion) {
    TempFolder folder;
    const std::string source = corpusFile("displayp3-800x600.jpg");
    const std::string page = folder.file("page.jpg"), thumb = folder.file("paget.jpg");
    const std::string reference = folder.file("reference.png");
    ASSERT_TRUE(CreateThumb(source, page, thumb).ok);
    // Needs ImageMagick's convert on the path and the sRGB profile at this fixed path; the test
    // stops unless the command exits with 0.
    const std::string convert = "convert '" + source +
                                "' -profile /usr/share/color/icc/sRGB.icc -strip PNG24:'" +
                                reference + "'";
    ASSERT_EQ(std::system(convert.c_str()), 0) << convert;

    // asIs is the source as FreeImage reads it, its numbers taken as sRGB without conversion,
    // which serves as the far-off baseline.
    const Written ours(page), theirs(reference), asIs(source);
    ASSERT_TRUE(ours.loaded() && theirs.loaded() && asIs.loaded());
    // 800 × 600 fits the page without scaling, so page pixel (left + x, top + y) pairs with
    // reference pixel (x, y).
    const PageGeometry g = pageGeometry(800, 600);
    double sum = 0, sumAsIs = 0, squares = 0;
    for (int y = 0; y < 600; ++y) {
        for (int x = 0; x < 800; ++x) {
            const Rgb a = ours.at(g.left + x, g.top + y), b = theirs.at(x, y);
            sum += deltaE(a, b);
            sumAsIs += deltaE(asIs.at(x, y), b);
            squares +=
                (a.r - b.r) * (a.r - b.r) + (a.g - b.g) * (a.g - b.g) + (a.b - b.b) * (a.b - b.b);
        }
    }
    const double pixels = 800.0 * 600.0;
    // PSNR over every channel sample: a mean squared error of 1 gives about 48 dB.
    const double psnr = 10 * std::log10(255.0 * 255.0 / (squares / (3 * pixels)));
    std::printf("Display P3: mean ΔE %.2f against ImageMagick (%.1f dB); taken as sRGB %.2f\n",
                sum / pixels, psnr, sumAsIs / pixels);
    // Ours must average within 2 ΔE of the reference, and the unconverted numbers at least 5 ΔE
    // away, showing that the conversion makes the difference.
    EXPECT_LE(sum / pixels, 2.0);
    EXPECT_GE(sumAsIs / pixels, 5.0);
}
