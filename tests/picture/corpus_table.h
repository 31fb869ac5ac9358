/*
 * Holds the expected outcome for every file of the picture corpus: good pictures with the size
 * they must report after orientation and the colours they must show, and bad pictures with the
 * failure code their conversion must return. A test maps each probe from fractions of the picture
 * onto where the page geometry places the copy, then compares the colour found there within a
 * tolerance. Both tables are function-local statics, built on the first call and then returned by
 * reference.
 */
#pragma once

#include "picture_test_support.h"

#include <string>
#include <vector>

// What must become of every file of the picture corpus (tests/pictures/corpus).
namespace qbt::picture::test {

// A colour expected at a point of the picture as seen, given as fractions of its width and height.
struct Probe {
    // Fractions from 0 to 1, counted from the top-left corner of the upright picture. For a copy
    // 400 wide, fx 0.25 falls 100 pixels in.
    double fx, fy;
    Rgb colour;
};

// A corpus file that must convert: the sizes are compared with what the conversion reports. An
// empty probe list checks only sizes and bars, as for the Display P3 photo whose colours are
// judged by its own test.
struct GoodPicture {
    std::string name;
    int width, height;  // as seen, orientation applied
    std::vector<Probe> probes;
};

// A corpus file that must fail; code is the exact failure code string the conversion must return.
struct BadPicture {
    std::string name;
    std::string code;
};

// Pure colours the corpus is painted with. Probes allow 40 per channel, so a decoded colour need
// only land close to these.
inline constexpr Rgb kRed{255, 0, 0}, kGreen{0, 255, 0}, kBlue{0, 0, 255}, kYellow{255, 255, 0},
    kWhite{255, 255, 255}, kBlack{0, 0, 0}, kGrey{128, 128, 128}, kOrange{255, 165, 0},
    kSkyBlue{135, 206, 235}, kPurple{128, 0, 128};

// The four-colour layout most corpus pictures use, probed at the centre of each quarter: red
// top-left, green top-right, blue bottom-left, yellow bottom-right. Files stored turned or
// mirrored (Exif orientations 2 to 8, HEIC irot and imir) must show exactly this after orientation
// is applied, so any wrong turn or flip swaps at least two probes.
inline std::vector<Probe> quadrants() {
    return {{0.25, 0.25, kRed}, {0.75, 0.25, kGreen}, {0.25, 0.75, kBlue}, {0.75, 0.75, kYellow}};
}

// The shared probe lists are locals, copied into the static table only on the first call.
inline const std::vector<GoodPicture>& goodPictures() {
    // Probes 1% from the top and bottom edge, on the centre line; a picture left on its side or
    // upside down finds the wrong colour at both.
    const std::vector<Probe> topOrangeBottomBlue = {{0.5, 0.01, kOrange}, {0.5, 0.99, kSkyBlue}};
    // Four vertical bands probed at the middle of each: 0.125 is one eighth, so on a picture 320
    // wide the first probe lands at column 40 and the last at column 280.
    const std::vector<Probe> bands = {
        {0.125, 0.5, kRed}, {0.375, 0.5, kGreen}, {0.625, 0.5, kBlue}, {0.875, 0.5, kYellow}};
    // clang-format off
    static const std::vector<GoodPicture> pictures = {
        {"photo-1600x1200.jpg", 1600, 1200, topOrangeBottomBlue},
        {"photo-3000x2250.jpg", 3000, 2250, {{0.5, 0.5, kYellow}}},
        {"photo-4000x3000.jpg", 4000, 3000, topOrangeBottomBlue},
        {"portrait-exif6-3000x4000.jpg", 3000, 4000, topOrangeBottomBlue},
        {"progressive-1200x900.jpg", 1200, 900,
            {{0.5, 0.01, {255, 99, 71}}, {0.5, 0.99, {0, 128, 128}}}},
        {"小熊照片.jpg", 640, 480, {{0.5, 0.01, {240, 230, 140}}, {0.5, 0.99, {128, 128, 0}}}},
        {"cmyk-800x600.jpg", 800, 600, {{0.5, 0.5, {200, 60, 30}}}},
        {"grey-800x600.jpg", 800, 600, {{0.5, 0.5, kGrey}}},
        {"orientation-1.jpg", 400, 300, quadrants()},
        {"orientation-2.jpg", 400, 300, quadrants()},
        {"orientation-3.jpg", 400, 300, quadrants()},
        {"orientation-4.jpg", 400, 300, quadrants()},
        {"orientation-5.jpg", 300, 400, quadrants()},
        {"orientation-6.jpg", 300, 400, quadrants()},
        {"orientation-7.jpg", 300, 400, quadrants()},
        {"orientation-8.jpg", 300, 400, quadrants()},
        {"exif-thumb-overstated-1.jpg", 400, 300, quadrants()},
        {"exif-thumb-overstated-2.jpg", 400, 300, quadrants()},
        {"exif-thumb-overstated-3.jpg", 400, 300, quadrants()},
        {"exif-thumb-overstated-4.jpg", 400, 300, quadrants()},
        {"exif-thumb-overstated-5.jpg", 300, 400, quadrants()},
        {"exif-thumb-overstated-6.jpg", 300, 400, quadrants()},
        {"exif-thumb-overstated-7.jpg", 300, 400, quadrants()},
        {"exif-thumb-overstated-8.jpg", 300, 400, quadrants()},
        // Its Exif points far outside; its orientation (6) is still read from the first directory.
        {"exif-outside.jpg", 300, 400,
            {{0.25, 0.25, kBlue}, {0.75, 0.25, kRed}, {0.25, 0.75, kYellow}, {0.75, 0.75, kGreen}}},
        {"interlaced-800x600.png", 800, 600, {{0.5, 0.25, kOrange}, {0.5, 0.75, kPurple}}},
        {"rgb16-640x480.png", 640, 480, {{0.5, 0.5, {200, 100, 50}}}},
        {"grey16-320x240.png", 320, 240, {{0.5, 0.5, kGrey}}},
        {"alpha-400x300.png", 400, 300,
            {{0.25, 0.4, kWhite}, {0.25, 0.92, kGrey}, {0.75, 0.4, kBlack}, {0.75, 0.92, kBlack}}},
        {"palette-alpha-300x200.png", 300, 200, {{0.25, 0.5, kRed}, {0.75, 0.5, kBlack}}},
        {"flat-1000x800.png", 1000, 800, {{0.5, 0.5, {30, 160, 90}}, {0.02, 0.02, {30, 160, 90}}}},
        {"white-1001x799.png", 1001, 799, {{0.5, 0.5, kWhite}}},
        {"red-half-400x300.gif", 400, 300, {{0.25, 0.5, kRed}, {0.75, 0.5, kWhite}}},
        {"animated-320x240.gif", 320, 240, {{0.5, 0.5, kGreen}}},
        {"palette1-320x240.bmp", 320, 240, {{0.25, 0.5, kBlue}, {0.75, 0.5, kYellow}}},
        {"palette4-320x240.bmp", 320, 240,  // bands 3 and 12 of sixteen
            {{70.0 / 320, 0.5, {51, 204, 240}}, {250.0 / 320, 0.5, {204, 51, 192}}}},
        {"rle8-320x240.bmp", 320, 240, bands},
        {"rle8-final-eol-320x240.bmp", 320, 240, bands},
        {"rgb32-160x120.bmp", 160, 120, {{0.5, 0.5, {220, 120, 40}}}},
        {"bmp-v5-400x300.bmp", 400, 300, quadrants()},  // version 5 headers
        {"bmp-v5-palette-400x300.bmp", 400, 300, quadrants()},
        {"bmp-v5-rgb565-400x300.bmp", 400, 300, quadrants()},
        {"webp-lossy-400x300.webp", 400, 300, quadrants()},
        {"webp-renamed.jpg", 400, 300, quadrants()},  // the type comes from the content
        {"webp-lossless-alpha-400x300.webp", 400, 300,  // transparency onto black
            {{0.25, 0.25, kBlack}, {0.75, 0.25, kGreen}, {0.25, 0.75, kBlue}, {0.75, 0.75, kYellow}}},
        {"multipage-400x300.tiff", 400, 300, quadrants()},  // the first page only
        {"rgb16-640x480.tiff", 640, 480, {{0.5, 0.5, {200, 100, 50}}}},
        {"tiff-renamed.jpg", 8, 8, {{0.5, 0.5, {144, 144, 144}}}},
        // HEIC as phones store it: turned and mirrored by the container (irot, imir).
        {"heic-turn0.heic", 400, 300, quadrants()},
        {"heic-turn0-mirror.heic", 400, 300, quadrants()},
        {"heic-turn1.heic", 400, 300, quadrants()},
        {"heic-turn1-mirror.heic", 400, 300, quadrants()},
        {"heic-turn2.heic", 400, 300, quadrants()},
        {"heic-turn2-mirror.heic", 400, 300, quadrants()},
        {"heic-turn3.heic", 400, 300, quadrants()},
        {"heic-turn3-mirror.heic", 400, 300, quadrants()},
        {"heic-renamed.jpg", 400, 300, quadrants()},
        {"phone-portrait-3024x4032.heic", 3024, 4032, topOrangeBottomBlue},
        {"avif-400x300.avif", 400, 300, quadrants()},
        // Adobe RGB numbers with their profile: converted to sRGB (green is stored 144,255,60).
        {"adobergb-400x300.jpg", 400, 300, quadrants()},
        {"adobergb-400x300.png", 400, 300, quadrants()},
        {"adobergb-400x300.tiff", 400, 300, quadrants()},
        {"adobergb-400x300.heic", 400, 300, quadrants()},
        {"adobergb-400x300.webp", 400, 300, quadrants()},
        {"garbage-icc-400x300.jpg", 400, 300, quadrants()},  // a profile of noise is ignored
        {"displayp3-800x600.jpg", 800, 600, {}},  // compared with ImageMagick's conversion
        // 100 megapixels of 16-bit RGBA (800 MB as pixels), read row by row.
        {"rgba16-10000x10000.png", 10000, 10000,
            {{0.25, 0.25, kRed}, {0.75, 0.25, {0, 128, 0}}, {0.25, 0.75, kBlue}, {0.75, 0.75, kBlack}}},
    };
    // clang-format on
    return pictures;
}

// Each entry names a corpus file and the exact code its conversion must fail with: unsupported for
// content of no known picture type, damaged or unreadable for cut or broken data, and toolarge for
// the oversized pictures. Renamed files such as psd-renamed.jpg must fail by their content,
// whatever their extension.
inline const std::vector<BadPicture>& badPictures() {
    static const std::vector<BadPicture> pictures = {
        {"empty.jpg", "unsupported"},         {"text.jpg", "unsupported"},
        {"cut-in-header.jpg", "damaged"},     {"cut-baseline.jpg", "damaged"},
        {"cut-progressive.jpg", "damaged"},   {"cut-interlaced.png", "unreadable"},
        {"cut-red-half.gif", "damaged"},      {"huge-65535.png", "toolarge"},
        {"huge-65535.gif", "toolarge"},       {"huge-65535.jpg", "toolarge"},
        {"corrupt-lzw.gif", "damaged"},       {"rle8-overrun.bmp", "damaged"},
        {"rle4-overrun.bmp", "damaged"},      {"psd-renamed.jpg", "unsupported"},
        {"ico-renamed.jpg", "unsupported"},   {"cut-lossy.webp", "unreadable"},
        {"cut-multipage.tiff", "unreadable"}, {"huge-16384.webp", "toolarge"},
        {"bomb-100000.tiff", "toolarge"},     {"cut-turn0.heic", "unreadable"},
    };
    return pictures;
}

}  // namespace qbt::picture::test
