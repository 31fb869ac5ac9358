/*
 * Tests readPictureHeader, which takes a file's format from its content and the width and height
 * its header declares, and the memory estimate built on that header. Corpus files are checked
 * against a table that must name every file in the corpus folder. Hand-made headers, built with
 * the small byte builders here, probe each format's bounds and refusals. Prefixes and randomly
 * damaged copies of real files check that a size is reported whole or not at all. The last test
 * ties decodeMemoryBytes to largestDecodeMemoryBytes, the bound for any picture within the pixel
 * limit.
 */
#include "memory_estimate.h"
#include "picture_checks.h"
#include "picture_header.h"
#include "picture_test_support.h"

#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <initializer_list>
#include <random>
#include <set>

using namespace qbt::picture;
using namespace qbt::picture::test;

namespace {

// Big-endian counterparts of le16 and le32, for JPEG, PNG and big-endian TIFF fields.
Bytes be16(unsigned v) {
    return {static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v)};
}
Bytes be32(unsigned v) {
    return {static_cast<unsigned char>(v >> 24), static_cast<unsigned char>(v >> 16),
            static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v)};
}
// The bytes of s without its terminating zero.
Bytes text(const char* s) {
    return Bytes(s, s + std::char_traits<char>::length(s));
}

// A WebP file of one chunk.
Bytes webp(const char* kind, const Bytes& data) {
    // The RIFF size counts "WEBP" and the chunk header as well as the data: 4 + 8 + n. No pad byte
    // is added after data of odd size.
    return cat({text("RIFF"), le32(static_cast<unsigned>(12 + data.size())), text("WEBP"),
                text(kind), le32(static_cast<unsigned>(data.size())), data});
}

// A directory entry whose count is always written as 1.
struct TiffEntry {
    unsigned tag, type, value;
};
// A TIFF header and its first directory, SHORT values in the first half of the value field.
Bytes tiff(bool bigEndian, const std::vector<TiffEntry>& entries) {
    const auto u16 = [&](unsigned v) { return bigEndian ? be16(v) : le16(v); };
    const auto u32 = [&](unsigned v) { return bigEndian ? be32(v) : le32(v); };
    // The 8-byte header is the byte order mark, 42 in that order, and the first directory offset
    // 8, so the directory follows at once.
    Bytes out = bigEndian ? Bytes{'M', 'M', 0, '*'} : Bytes{'I', 'I', '*', 0};
    out = cat({out, u32(8), u16(static_cast<unsigned>(entries.size()))});
    // A SHORT value is followed by two zero bytes to fill the four-byte field.
    for (const TiffEntry& e : entries)
        out = cat({out, u16(e.tag), u16(e.type), u32(1),
                   e.type == 3 ? cat({u16(e.value), u16(0)}) : u32(e.value)});
    // A next-directory offset of 0 ends the chain.
    return cat({out, u32(0)});
}

// A JPEG frame header: precision 8, height, width, three components.
Bytes sof(int marker, unsigned width, unsigned height) {
    // Length 17 = 2 length bytes + 1 precision byte + 2 for height + 2 for width + 1 component
    // count + 3 components of 3 bytes. Height comes before width, as the frame header orders them.
    return cat({{0xFF, static_cast<unsigned char>(marker)},
                be16(17),
                {8},
                be16(height),
                be16(width),
                {3, 1, 0x22, 0, 2, 0x11, 1, 3, 0x11, 1}});
}
// The start-of-image marker that opens every hand-made JPEG.
const Bytes kSoi = {0xFF, 0xD8};

// The file size field is a fixed 100, and the pixel offset points just past the header. sizeFields
// follow the header-size field, and zeros fill the rest of headerSize, e.g. 12 - 4 - 4 = 4 for a
// core header. sizeFields must fit in headerSize - 4.
Bytes bmpHeader(unsigned headerSize, Bytes sizeFields) {
    return cat({text("BM"), le32(100), le32(0), le32(14 + headerSize), le32(headerSize), sizeFields,
                Bytes(headerSize - 4 - sizeFields.size(), 0)});
}

// Packed byte 0 means no global colour table, so afterScreen follows the seven screen bytes
// directly.
Bytes gif(unsigned screenW, unsigned screenH, Bytes afterScreen) {
    return cat({text("GIF89a"), le16(screenW), le16(screenH), {0, 0, 0}, afterScreen});
}
// An image separator and a frame at the screen origin, with no local table.
Bytes imageDescriptor(unsigned w, unsigned h) {
    return cat({{0x2C}, le16(0), le16(0), le16(w), le16(h), {0}});
}

// The IHDR length is passed as raw bytes so a wrong length can be tried. Then come bit depth 8,
// colour type 2, compression, filter and interlace 0, and a zero CRC.
Bytes png(Bytes ihdrLength, unsigned w, unsigned h) {
    return cat({{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'},
                ihdrLength,
                text("IHDR"),
                be32(w),
                be32(h),
                {8, 2, 0, 0, 0},
                be32(0)});
}

}  // namespace

TEST(PictureHeader, CorpusFilesDeclareTheirFormatAndSize) {
    struct Case {
        const char* name;
        PictureFormat format;
        int width, height;
    };
    // Short names keep each case on one line.
    const auto J = PictureFormat::Jpeg, P = PictureFormat::Png, G = PictureFormat::Gif,
               B = PictureFormat::Bmp, W = PictureFormat::Webp, T = PictureFormat::Tiff,
               H = PictureFormat::Heif, U = PictureFormat::Unknown;
    const Case cases[] = {
        {"photo-1600x1200.jpg", J, 1600, 1200},
        {"photo-3000x2250.jpg", J, 3000, 2250},
        {"photo-4000x3000.jpg", J, 4000, 3000},
        {"portrait-exif6-3000x4000.jpg", J, 4000, 3000},  // the stored size, lying on its side
        {"progressive-1200x900.jpg", J, 1200, 900},
        {"小熊照片.jpg", J, 640, 480},
        {"cmyk-800x600.jpg", J, 800, 600},
        {"grey-800x600.jpg", J, 800, 600},
        {"orientation-1.jpg", J, 400, 300},
        {"orientation-2.jpg", J, 400, 300},
        {"orientation-3.jpg", J, 400, 300},
        {"orientation-4.jpg", J, 400, 300},
        {"orientation-5.jpg", J, 400, 300},
        {"orientation-6.jpg", J, 400, 300},
        {"orientation-7.jpg", J, 400, 300},
        {"orientation-8.jpg", J, 400, 300},
        {"exif-thumb-overstated-1.jpg", J, 400, 300},
        {"exif-thumb-overstated-2.jpg", J, 400, 300},
        {"exif-thumb-overstated-3.jpg", J, 400, 300},
        {"exif-thumb-overstated-4.jpg", J, 400, 300},
        {"exif-thumb-overstated-5.jpg", J, 400, 300},
        {"exif-thumb-overstated-6.jpg", J, 400, 300},
        {"exif-thumb-overstated-7.jpg", J, 400, 300},
        {"exif-thumb-overstated-8.jpg", J, 400, 300},
        {"interlaced-800x600.png", P, 800, 600},
        {"rgb16-640x480.png", P, 640, 480},
        {"grey16-320x240.png", P, 320, 240},
        {"alpha-400x300.png", P, 400, 300},
        {"palette-alpha-300x200.png", P, 300, 200},
        {"flat-1000x800.png", P, 1000, 800},
        {"white-1001x799.png", P, 1001, 799},
        {"red-half-400x300.gif", G, 400, 300},
        {"animated-320x240.gif", G, 320, 240},
        {"palette1-320x240.bmp", B, 320, 240},
        {"palette4-320x240.bmp", B, 320, 240},
        {"rle8-320x240.bmp", B, 320, 240},
        {"rle8-final-eol-320x240.bmp", B, 320, 240},
        {"rgb32-160x120.bmp", B, 160, 120},
        {"bmp-v5-400x300.bmp", B, 400, 300},
        {"bmp-v5-palette-400x300.bmp", B, 400, 300},
        {"bmp-v5-rgb565-400x300.bmp", B, 400, 300},
        {"webp-lossy-400x300.webp", W, 400, 300},
        {"webp-renamed.jpg", W, 400, 300},
        {"webp-lossless-alpha-400x300.webp", W, 400, 300},
        {"multipage-400x300.tiff", T, 400, 300},
        {"rgb16-640x480.tiff", T, 640, 480},
        {"cut-lossy.webp", W, 400, 300},
        {"cut-multipage.tiff", T, 400, 300},
        {"huge-16384.webp", W, 16384, 16384},
        {"bomb-100000.tiff", T, 100000, 100000},
        {"heic-turn0.heic", H, 400, 300},  // the stored size, before its turns
        {"heic-turn0-mirror.heic", H, 400, 300},
        {"heic-turn1.heic", H, 300, 400},
        {"heic-turn1-mirror.heic", H, 300, 400},
        {"heic-turn2.heic", H, 400, 300},
        {"heic-turn2-mirror.heic", H, 400, 300},
        {"heic-turn3.heic", H, 300, 400},
        {"heic-turn3-mirror.heic", H, 300, 400},
        {"heic-renamed.jpg", H, 400, 300},
        {"phone-portrait-3024x4032.heic", H, 4032, 3024},
        {"cut-turn0.heic", H, 400, 300},  // its boxes come before the cut
        {"avif-400x300.avif", H, 400, 300},
        {"adobergb-400x300.jpg", J, 400, 300},
        {"adobergb-400x300.png", P, 400, 300},
        {"adobergb-400x300.tiff", T, 400, 300},
        {"adobergb-400x300.heic", H, 400, 300},
        {"adobergb-400x300.webp", W, 400, 300},
        {"garbage-icc-400x300.jpg", J, 400, 300},
        {"rgba16-10000x10000.png", P, 10000, 10000},
        {"displayp3-800x600.jpg", J, 800, 600},
        {"empty.jpg", U, 0, 0},
        {"text.jpg", U, 0, 0},
        {"cut-in-header.jpg", J, 0, 0},  // the frame header is missing
        {"cut-baseline.jpg", J, 1600, 1200},
        {"cut-progressive.jpg", J, 1200, 900},
        {"cut-interlaced.png", P, 800, 600},
        {"cut-red-half.gif", G, 400, 300},
        {"huge-65535.png", P, 65535, 65535},
        {"huge-65535.gif", G, 65535, 65535},
        {"huge-65535.jpg", J, 65535, 65535},
        {"corrupt-lzw.gif", G, 400, 300},
        {"rle8-overrun.bmp", B, 16, 16},
        {"rle4-overrun.bmp", B, 16, 16},
        {"exif-outside.jpg", J, 400, 300},
        {"tiff-renamed.jpg", T, 8, 8},  // the type comes from the content
        {"psd-renamed.jpg", U, 0, 0},
        {"ico-renamed.jpg", U, 0, 0},
    };
    // Names checked here, compared below with what the corpus folder holds.
    std::set<std::string> listed;
    for (const Case& c : cases) {
        const PictureHeader h = readPictureHeader(corpusFile(c.name));
        EXPECT_TRUE(h.opened) << c.name;
        EXPECT_EQ(h.format, c.format) << c.name;
        EXPECT_EQ(h.width, c.width) << c.name;
        EXPECT_EQ(h.height, c.height) << c.name;
        listed.insert(c.name);
    }
    // Every file in the corpus folder except README.md must be in the table, so an added file
    // cannot go untested.
    for (const auto& entry : std::filesystem::directory_iterator(QBT_PICTURE_CORPUS)) {
        const std::string name = entry.path().filename().string();
        if (name != "README.md") {
            EXPECT_TRUE(listed.count(name)) << name << " is not in the table";
        }
    }
}

TEST(PictureHeader, HandMadeHeadersAreReadWithinTheirBounds) {
    struct Case {
        const char* what;
        Bytes bytes;
        PictureFormat format;
        int width, height;
    };
    const auto J = PictureFormat::Jpeg, P = PictureFormat::Png, G = PictureFormat::Gif,
               B = PictureFormat::Bmp, W = PictureFormat::Webp, T = PictureFormat::Tiff,
               H = PictureFormat::Heif, U = PictureFormat::Unknown;
    // A Huffman table segment of length 8 that the reader must step over.
    const Bytes dht = {0xFF, 0xC4, 0x00, 0x08, 0x08, 0x77, 0x77, 0x66, 0x66, 0x03};
    // JPG (0xC8) and DAC (0xCC) lie among the frame markers 0xC0 to 0xCF but carry no frame. Each
    // has length 4 here, with two bytes of content.
    const Bytes jpgAndDac = {0xFF, 0xC8, 0, 4, 1, 1, 0xFF, 0xCC, 0, 4, 1, 1};
    const Bytes frame = sof(0xC0, 32, 16);
    // A graphic control extension and a comment extension, each ended by a zero-length sub-block.
    const Bytes gce = {0x21, 0xF9, 4, 0, 0, 0, 0, 0}, comment = {0x21, 0xFE, 3, 'a', 'b', 'c', 0};
    // Packed 0x81 gives a 4-entry, 12-byte global palette made entirely of 0x2C, the image
    // separator. A reader that did not skip the palette would take those bytes for a frame.
    const Bytes palette4 = cat({text("GIF87a"), le16(2), le16(2), {0x81, 0, 0}, Bytes(12, 0x2C)});
    // Two's complement bit patterns for negative BMP fields.
    const unsigned minus240 = static_cast<unsigned>(-240), minus5 = static_cast<unsigned>(-5);
    // clang-format off
    const Case cases[] = {
        {"baseline frame", cat({kSoi, frame}), J, 32, 16},
        {"fill bytes before the marker", cat({kSoi, {0xFF, 0xFF}, frame}), J, 32, 16},
        {"progressive frame after a Huffman table", cat({kSoi, dht, sof(0xC2, 64, 48)}), J, 64, 48},
        {"JPG and DAC markers are no frames", cat({kSoi, jpgAndDac, sof(0xCF, 5, 7)}), J, 5, 7},
        {"restart marker before the frame", cat({kSoi, {0xFF, 0xD0}, sof(0xC1, 9, 8)}), J, 9, 8},
        {"segment running past the end", cat({kSoi, {0xFF, 0xE0, 0x40, 0x00, 1, 2, 3}}), J, 0, 0},
        {"segment length below 2", cat({kSoi, {0xFF, 0xE0, 0x00, 0x01}, frame}), J, 0, 0},
        {"scan before any frame", cat({kSoi, {0xFF, 0xDA, 0x00, 0x02}, frame}), J, 0, 0},
        {"frame header too short", cat({kSoi, {0xFF, 0xC0, 0x00, 0x05, 8, 0, 16}}), J, 0, 0},
        {"height left to a later marker", cat({kSoi, sof(0xC0, 32, 0)}), J, 0, 0},
        {"no marker after a segment", cat({kSoi, {0xFF, 0xE0, 0, 4, 0, 0, 0x12, 0x34}}), J, 0, 0},
        {"marker 0xFF00", cat({kSoi, {0xFF, 0x00}, frame}), J, 0, 0},
        {"JPEG magic alone", {0xFF, 0xD8, 0xFF}, J, 0, 0},
        {"PNG", png(be32(13), 300, 200), P, 300, 200},
        {"PNG header chunk of another length", png(be32(14), 300, 200), P, 0, 0},
        {"PNG width 0", png(be32(13), 0, 200), P, 0, 0},
        {"PNG width above 2^31 - 1", png(be32(13), 0x80000000u, 200), P, 0, 0},
        {"PNG signature alone", {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'}, P, 0, 0},
        {"GIF frame larger than the screen", gif(10, 10, imageDescriptor(100, 50)), G, 100, 50},
        {"GIF screen larger than the frame", gif(200, 20, imageDescriptor(100, 50)), G, 200, 50},
        {"GIF screen 0 x 0", gif(0, 0, imageDescriptor(30, 40)), G, 30, 40},
        {"GIF extensions before the frame",
            gif(1, 1, cat({gce, comment, imageDescriptor(70, 60)})), G, 70, 60},
        {"GIF global palette skipped", cat({palette4, imageDescriptor(8, 9)}), G, 8, 9},
        {"GIF without a frame", gif(12, 13, {0x3B}), G, 12, 13},
        {"GIF extension running past the end", gif(12, 13, {0x21, 0xFE, 200, 1, 2}), G, 12, 13},
        {"GIF cut inside the screen", cat({text("GIF89a"), {5, 0}}), G, 0, 0},
        {"BMP info header", bmpHeader(40, cat({le32(320), le32(240)})), B, 320, 240},
        {"BMP stored top-down", bmpHeader(40, cat({le32(320), le32(minus240)})), B, 320, 240},
        {"BMP V5 header", bmpHeader(124, cat({le32(7), le32(5)})), B, 7, 5},
        {"BMP core header", bmpHeader(12, cat({le16(640), le16(480)})), B, 640, 480},
        {"BMP width 0", bmpHeader(40, cat({le32(0), le32(240)})), B, 0, 0},
        {"BMP negative width", bmpHeader(40, cat({le32(minus5), le32(240)})), B, 0, 0},
        {"BMP height INT_MIN", bmpHeader(40, cat({le32(320), le32(0x80000000u)})), B, 0, 0},
        {"BMP header of no known size", bmpHeader(20, cat({le32(320), le32(240)})), B, 0, 0},
        {"BMP magic alone", text("BM"), B, 0, 0},
        {"two bytes", {0xFF, 0xD8}, U, 0, 0},
        {"RIFF of another kind", text("RIFF1234AVI LIST"), U, 0, 0},
        {"HEIF type box alone", cat({be32(16), text("ftypheic"), be32(0)}), H, 0, 0},
        {"HEIF of another brand", cat({be32(16), text("ftypmp42"), be32(0)}), U, 0, 0},
        {"WebP chunk alone", text("RIFF1234WEBPVP8 "), W, 0, 0},
        {"WebP lossy", webp("VP8 ", {0, 0, 0, 0x9D, 0x01, 0x2A, 0x90, 0x41, 0x2C, 0xC1}),
            W, 400, 300},  // the top two bits of each size are a scale
        {"WebP lossy without its start code", webp("VP8 ", cat({Bytes(10), le16(4), le16(3)})),
            W, 0, 0},
        {"WebP lossless", webp("VP8L", cat({{0x2F}, le32(399 | (299u << 14))})), W, 400, 300},
        {"WebP lossless of another signature", webp("VP8L", cat({{0x2E}, le32(399)})), W, 0, 0},
        {"WebP extended", webp("VP8X", cat({Bytes(4), {0x3F, 0x42, 0x0F, 0x9F, 0x86, 0x01}})),
            W, 1000000, 100000},
        {"WebP extended cut in its canvas", webp("VP8X", cat({Bytes(4), {0x3F, 0x42}})), W, 0, 0},
        {"WebP of an unknown chunk", webp("ALPH", Bytes(16)), W, 0, 0},
        {"TIFF little-endian", tiff(false, {{256, 3, 640}, {257, 4, 480}}), T, 640, 480},
        {"TIFF big-endian", tiff(true, {{257, 3, 7}, {256, 3, 9}}), T, 9, 7},
        {"TIFF width as a fraction", tiff(false, {{256, 5, 640}, {257, 4, 480}}), T, 0, 0},
        {"TIFF without a height", tiff(false, {{256, 4, 640}}), T, 0, 0},
        {"TIFF directory past the end", cat({text("II*"), {0}, le32(0xFFFFFF00u)}), T, 0, 0},
        {"TIFF directory of 65535 entries cut short", cat({text("II*"), {0}, le32(8), le16(65535),
            le16(256), le16(3), le32(1), le32(5)}), T, 0, 0},
    };
    // clang-format on
    TempFolder folder;
    // Traces: a GIF's size is the larger of screen and frame in each direction, so a 200x20 screen
    // with a 100x50 frame gives 200x50. WebP lossy sizes are 14 bits with 2 scale bits above: 0x90
    // 0x41 read little-endian is 0x4190, whose low 14 bits are 400. Lossless packs width-1 and
    // height-1 in 14 bits each after 0x2F. The VP8X canvas holds 24-bit width-1 and height-1:
    // 0x0F423F + 1 = 1000000.
    for (const Case& c : cases) {
        // Each case overwrites the same file.
        const std::string path = folder.file("picture");
        writeBytes(path, c.bytes);
        const PictureHeader h = readPictureHeader(path);
        EXPECT_TRUE(h.opened) << c.what;
        EXPECT_EQ(h.format, c.format) << c.what;
        EXPECT_EQ(h.width, c.width) << c.what;
        EXPECT_EQ(h.height, c.height) << c.what;
    }
    // A missing file is not opened, and reading a folder yields no format.
    EXPECT_FALSE(readPictureHeader(folder.file("missing.jpg")).opened);
    EXPECT_EQ(readPictureHeader(folder.path()).format, PictureFormat::Unknown);
}

// Every prefix and many damaged copies of real files: the reads stay in bounds (the sanitizers
// watch), and a size is either the whole declared one or none.
TEST(PictureHeader, CutAndScrambledFilesAreReadSafely) {
    TempFolder folder;
    // A fixed seed makes every run damage the same bytes.
    std::mt19937 random(20261212);
    for (const char* name : {"orientation-6.jpg", "progressive-1200x900.jpg", "alpha-400x300.png",
                             "red-half-400x300.gif", "animated-320x240.gif",
                             "rle8-final-eol-320x240.bmp", "palette4-320x240.bmp"}) {
        const Bytes whole = readBytes(corpusFile(name));
        const PictureHeader full = readPictureHeader(corpusFile(name));
        // The whole file must declare a size, so each cut has a real size to match.
        ASSERT_GT(full.width, 0) << name;
        const std::string path = folder.file(name);
        // Every cut is tried up to 1024 bytes, where the headers lie, then about 1500 evenly
        // spaced cuts through the rest. For example, a 300 000-byte file is cut every 200 bytes.
        const std::size_t step = std::max<std::size_t>(1, whole.size() / 1500);
        for (std::size_t n = 0; n < whole.size(); n += (n < 1024 ? 1 : step)) {
            writeBytes(path, Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(n)));
            const PictureHeader h = readPictureHeader(path);
            EXPECT_TRUE((h.width == 0 && h.height == 0) ||
                        (h.width == full.width && h.height == full.height))
                << name << " cut at " << n;
            // Called only for its reads, under the sanitizers. Its verdict on a cut file is not
            // checked.
            checkPictureData(path, full.format);
        }
        for (int round = 0; round < 300; ++round) {
            Bytes scrambled = whole;
            // Damage stays within the first 2048 bytes, where headers and early segments lie.
            // Round k changes 1 + k % 4 bytes.
            const std::size_t reach = std::min<std::size_t>(scrambled.size(), 2048);
            for (int k = 0; k < 1 + round % 4; ++k)
                scrambled[random() % reach] = static_cast<unsigned char>(random());
            writeBytes(path, scrambled);
            const PictureHeader h = readPictureHeader(path);
            EXPECT_GE(h.width, 0);
            EXPECT_GE(h.height, 0);
            // Both the format the damaged header now claims and the real one are tried, since
            // damage can change the detected format.
            checkPictureData(path, h.format);
            checkPictureData(path, full.format);
        }
    }
}

// What a decoder holds at its peak, from the header: a JPEG keeps all its coefficients only when
// progressive (or in several scans); a 100-megapixel PNG is read row by row; no picture within the
// pixel limit is estimated above the largest, which bounds the import's memory budget.
TEST(MemoryEstimate, FollowsWhatTheDecoderHolds) {
    const auto samples = [](const char* name) {
        return readPictureHeader(corpusFile(name)).wholeJpegSamplesPerPixel;
    };
    // Zero means the decoder does not keep the whole image's coefficients.
    EXPECT_EQ(samples("photo-1600x1200.jpg"), 0);         // baseline
    // One luma sample plus two chroma samples at a quarter each: 1 + 0.25 + 0.25.
    EXPECT_EQ(samples("progressive-1200x900.jpg"), 1.5);  // 4:2:0
    EXPECT_EQ(samples("grey-800x600.jpg"), 0);

    const long long megabyte = 1024 * 1024;
    const long long png =
        decodeMemoryBytes(readPictureHeader(corpusFile("rgba16-10000x10000.png")));
    // A whole 10000x10000 RGBA16 image would take 800 000 000 bytes, yet the estimate stays below
    // 128 MB.
    EXPECT_LT(png, 128 * megabyte);
    // Aggregate order is opened, format, width, height. The samples per pixel stay zero, as for a
    // baseline JPEG.
    PictureHeader baseline{true, PictureFormat::Jpeg, 10000, 10000}, progressive = baseline;
    progressive.wholeJpegSamplesPerPixel = 1.5;
    // 10000 x 10000 pixels x 1.5 samples x 2 bytes = 300 000 000.
    EXPECT_EQ(decodeMemoryBytes(progressive) - decodeMemoryBytes(baseline),
              300'000'000);  // 2 bytes each
    PictureHeader tooLarge = baseline;
    tooLarge.height = 10001;  // refused before decoding: nothing to hold
    EXPECT_LT(decodeMemoryBytes(tooLarge), decodeMemoryBytes(baseline));

    // The bound must exceed even a progressive 100-megapixel JPEG. Every corpus file, empty and
    // damaged ones included, must get a positive estimate no larger than it.
    const long long largest = largestDecodeMemoryBytes();
    EXPECT_GT(largest, decodeMemoryBytes(progressive));
    for (const auto& entry : std::filesystem::directory_iterator(QBT_PICTURE_CORPUS)) {
        const PictureHeader h = readPictureHeader(entry.path().string());
        EXPECT_LE(decodeMemoryBytes(h), largest) << entry.path().filename();
        EXPECT_GT(decodeMemoryBytes(h), 0) << entry.path().filename();
    }
}
