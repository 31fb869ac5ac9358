/*
 * Tests checkPictureData, which follows a picture's compressed data as a decoder would and reports
 * whether it is intact, with a problem text when it is not. It also reports side findings: an RLE8
 * end-of-line code after the last row, the start and length of a broken Exif APP1 segment, and the
 * orientation. The cases build files byte by byte with the helpers here: an LZW packer with a GIF
 * wrapper, an RLE bitmap wrapper, and a Tiff builder that wraps its block in a JPEG. checkBytes
 * writes each file to a temporary folder before checking it. Corpus files repeat the checks on
 * real pictures, and the library's decoder confirms that the hand-packed GIF codes are valid.
 */
#include "corpus_table.h"
#include "picture_checks.h"
#include "picture_test_support.h"

#include <FreeImage.h>
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include <cstdint>
#include <initializer_list>

using namespace qbt::picture;
using namespace qbt::picture::test;

namespace {

// Every call writes to the same file name, so each case overwrites the previous case's file before
// it is checked.
DataCheck checkBytes(const TempFolder& folder, const Bytes& bytes, PictureFormat format) {
    const std::string path = folder.file("picture");
    writeBytes(path, bytes);
    return checkPictureData(path, format);
}

// --- GIF ---------------------------------------------------------------------------------------

// Packs LZW codes the way an encoder must: each at the code size the decoder has reached.
Bytes lzwBytes(int minimum, const std::vector<unsigned>& codes) {
    // With minimum code size 2, the clear code is 4 and the end code is 5. The first free table
    // entry is 6, and codes start 3 bits wide.
    const unsigned clear = 1u << minimum;
    unsigned size = minimum + 1, next = clear + 2, bits = 0, count = 0;
    bool first = true;
    Bytes data;
    for (const unsigned code : codes) {
        // Codes are packed least significant bit first. Each code is ORed in above the bits still
        // waiting, and whole bytes are flushed from the bottom.
        bits |= code << count;
        count += size;
        while (count >= 8) {
            data.push_back(static_cast<unsigned char>(bits));
            bits >>= 8;
            count -= 8;
        }
        // The table bookkeeping comes after the code is written, because a decoder reads each code
        // at the width it had before that code's entry was added. Trace for minimum 2 and {4, 0,
        // 1, 6, 5}: codes 4, 0, 1 and 6 go out at 3 bits. Code 1 raises next to 7, and code 6
        // raises it to 8 = 1 << 3. So the end code goes out at 4 bits, 16 bits in all, two bytes.
        if (code == clear) {
            size = minimum + 1;
            next = clear + 2;
            first = true;
        } else if (code != clear + 1) {
            // The first code after a clear adds no entry, and each later code adds one until the
            // table holds 4096. From then on, next and the 12-bit width stay put, matching a
            // decoder that keeps reading with a full table.
            if (!first && next < 4096 && ++next == (1u << size) && size < 12) ++size;
            first = false;
        }
    }
    // A last partial byte keeps its unused high bits zero.
    if (count) data.push_back(static_cast<unsigned char>(bits));
    Bytes blocks;
    // The data is cut into sub-blocks of at most 255 bytes, each led by its length, and a
    // zero-length block ends the image data.
    for (std::size_t i = 0; i < data.size(); i += 255) {
        const std::size_t n = std::min<std::size_t>(255, data.size() - i);
        blocks.push_back(static_cast<unsigned char>(n));
        blocks.insert(blocks.end(), data.begin() + static_cast<std::ptrdiff_t>(i),
                      data.begin() + static_cast<std::ptrdiff_t>(i + n));
    }
    blocks.push_back(0);
    return blocks;
}

// Palette: red, blue, green, white.
Bytes gifWithCodes(unsigned w, unsigned h, int minimum, const std::vector<unsigned>& codes) {
    // 0x81 sets the global colour table flag with size field 1, giving 2^(1+1) = 4 three-byte
    // entries. The image descriptor covers the whole screen with no local table and no
    // interlacing, and 0x3B is the trailer.
    return cat({{'G', 'I', 'F', '8', '9', 'a'},
                le16(w),
                le16(h),
                {0x81, 0, 0},
                {255, 0, 0, 0, 0, 255, 0, 255, 0, 255, 255, 255},
                {0x2C},
                le16(0),
                le16(0),
                le16(w),
                le16(h),
                {0},
                {static_cast<unsigned char>(minimum)},
                lzwBytes(minimum, codes),
                {0x3B}});
}

// --- BMP ---------------------------------------------------------------------------------------

Bytes rleBitmap(int bpp, int w, int h, const Bytes& data) {
    // RLE8 takes a 256-entry palette and RLE4 a 16-entry one. The pixel data starts after the
    // 14-byte file header, the 40-byte info header and 4 bytes per palette entry, e.g. 14 + 40 +
    // 1024 = 1078 for RLE8.
    const unsigned colours = bpp == 8 ? 256 : 16;
    const unsigned offset = 14 + 40 + 4 * colours;
    Bytes palette;
    for (unsigned i = 0; i < colours; ++i)
        palette.insert(palette.end(), {static_cast<unsigned char>(i), 0, 0, 0});
    // A positive height makes the bitmap bottom-up, and compression 1 is RLE8 while 2 is RLE4. The
    // image size field holds the RLE data length, so the file ends exactly where the data does.
    return cat({{'B', 'M'},
                le32(offset + static_cast<unsigned>(data.size())),
                le32(0),
                le32(offset),
                le32(40),
                le32(static_cast<unsigned>(w)),
                le32(static_cast<unsigned>(h)),
                le16(1),
                le16(static_cast<unsigned>(bpp)),
                le32(bpp == 8 ? 1 : 2),
                le32(static_cast<unsigned>(data.size())),
                le32(0),
                le32(0),
                le32(colours),
                le32(0),
                palette,
                data});
}

// --- Exif --------------------------------------------------------------------------------------

struct Entry {
    // One 12-byte directory entry. value is written inline: as 16 bits when type is 3 with count
    // 1, otherwise as 32 bits (an offset or an inline value).
    unsigned tag, type, count, value;
};

// Builds a fixed-size, zero-filled TIFF block for an Exif segment. Directories and single bytes go
// at explicit offsets, so a case can point anything anywhere, including outside the block. Every
// write goes through at(), so an offset beyond the block throws instead of growing it.
class Tiff {
  public:
    // The header is the byte order mark, 42 written in that order, and the first directory offset,
    // which defaults to 8.
    Tiff(bool bigEndian, std::size_t size) : big_(bigEndian), b_(size, 0) {
        const char* order = big_ ? "MM" : "II";
        b_[0] = order[0];
        b_[1] = order[1];
        put16(2, 42);
        put32(4, 8);
    }
    // Writes the count, the entries and the next-directory offset starting at at. A directory of n
    // entries takes 2 + 12n + 4 bytes, e.g. 42 for three entries. It returns itself so calls
    // chain.
    Tiff& ifd(std::size_t at, const std::vector<Entry>& entries, unsigned next) {
        put16(at, static_cast<unsigned>(entries.size()));
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const std::size_t e = at + 2 + 12 * i;
            put16(e, entries[i].tag);
            put16(e + 2, entries[i].type);
            put32(e + 4, entries[i].count);
            // A single SHORT sits in the first two bytes of the four-byte value field in either
            // byte order.
            if (entries[i].type == 3 && entries[i].count == 1) {
                put16(e + 8, entries[i].value);
            } else {
                put32(e + 8, entries[i].value);
            }
        }
        put32(at + 2 + 12 * entries.size(), next);
        return *this;
    }
    // Overwrites one byte after the directories are built, used here to damage the byte order or
    // an entry count.
    Tiff& raw(std::size_t at, unsigned char v) {
        b_.at(at) = v;
        return *this;
    }
    Tiff& firstIfdAt(unsigned offset) {
        put32(4, offset);
        return *this;
    }
    // A JPEG holding it: start, the Exif segment, a scan.
    Bytes jpeg() const {
        // The APP1 payload is the six-byte Exif identifier followed by the TIFF block. The segment
        // length counts its own two bytes but not the marker, so a 200-byte block gives 208. Only
        // the low 16 bits of the length are written.
        const Bytes body = cat({{'E', 'x', 'i', 'f', 0, 0}, b_});
        const unsigned length = static_cast<unsigned>(body.size()) + 2;
        // The closing SOS marker gives the checker a marker right after APP1, which is where the
        // tests expect a broken segment to end.
        return cat({{0xFF, 0xD8, 0xFF, 0xE1, static_cast<unsigned char>(length >> 8),
                     static_cast<unsigned char>(length)},
                    body,
                    {0xFF, 0xDA, 0x00, 0x02}});
    }

  private:
    void put16(std::size_t at, unsigned v) {
        // Big-endian writes the high byte first, little-endian the low byte first.
        b_.at(at) = static_cast<unsigned char>(big_ ? v >> 8 : v);
        b_.at(at + 1) = static_cast<unsigned char>(big_ ? v : v >> 8);
    }
    void put32(std::size_t at, unsigned v) {
        for (int i = 0; i < 4; ++i)
            b_.at(at + i) = static_cast<unsigned char>(v >> (big_ ? 24 - 8 * i : 8 * i));
    }
    bool big_;
    Bytes b_;
};

// IFD0 at 8 (orientation, a 10-byte text at 100, the Exif directory at 120), next directory at
// 150 with a 20-byte thumbnail at 180: everything inside a 200-byte block.
Tiff soundExif(bool bigEndian, unsigned textOffset = 100, unsigned exifIfd = 120,
               unsigned next = 150, unsigned thumbLength = 20) {
    // IFD0 holds orientation 6 as a SHORT, a 10-byte ASCII entry and the Exif pointer, and its
    // entries end at 8 + 42 = 50. The directories at 120 and 150 are always built there. So
    // exifIfd and next move only the pointers; for example, exifIfd 8 points IFD0 back at itself.
    Tiff t(bigEndian, 200);
    t.ifd(8, {{0x0112, 3, 1, 6}, {0x010F, 2, 10, textOffset}, {0x8769, 4, 1, exifIfd}}, next);
    t.ifd(120, {{0x9000, 7, 4, 0x30323330}}, 0);
    // The thumbnail lies at 180 with length thumbLength. With the default 20 it ends exactly at
    // the block's end, 200, so any longer length reaches outside.
    t.ifd(150, {{0x0201, 4, 1, 180}, {0x0202, 4, 1, thumbLength}}, 0);
    return t;
}

}  // namespace

// Every good corpus file must pass, and the RLE8 end-of-line finding, -1 when absent, must be set
// for that one file alone.
TEST(PictureChecks, CorpusFilesAreTestedWhereTheDecodersAreCareless) {
    for (const GoodPicture& p : goodPictures()) {
        const std::string path = corpusFile(p.name);
        // The format comes from the header reader, as it would outside the tests.
        const DataCheck c = checkPictureData(path, readPictureHeader(path).format);
        EXPECT_TRUE(c.intact) << p.name << ": " << c.problem;
        EXPECT_EQ(c.rle8EndOfLineAfterLastRow >= 0, p.name == "rle8-final-eol-320x240.bmp")
            << p.name;
    }
    const struct {
        const char* name;
        const char* problem;
    } broken[] = {
        {"corrupt-lzw.gif", "GIF LZW data is corrupt"},
        {"cut-red-half.gif", "GIF image data ends early"},
        {"rle8-overrun.bmp", "BMP RLE run overruns its row"},
        {"rle4-overrun.bmp", "BMP RLE run overruns its row"},
    };
    // Each damaged file must fail with exactly its listed message.
    for (const auto& b : broken) {
        const std::string path = corpusFile(b.name);
        const DataCheck c = checkPictureData(path, readPictureHeader(path).format);
        EXPECT_FALSE(c.intact) << b.name;
        EXPECT_EQ(c.problem, b.problem) << b.name;
    }
    // A broken Exif block costs the Exif block, not the photo; its orientation is still read.
    for (const auto& [name, orientation] :
         std::vector<std::pair<std::string, int>>{{"exif-outside.jpg", 6},
                                                  {"exif-thumb-overstated-1.jpg", 1},
                                                  {"exif-thumb-overstated-7.jpg", 7}}) {
        // These JPEGs stay intact, and the broken Exif segment is reported from offset 2.
        const DataCheck c = checkPictureData(corpusFile(name), PictureFormat::Jpeg);
        EXPECT_TRUE(c.intact) << name;
        EXPECT_EQ(c.brokenExifStart, 2) << name;  // right after the start of the picture
        EXPECT_EQ(c.orientation, orientation) << name;
    }
}

TEST(PictureChecks, GifCodesAreFollowedLikeADecoder) {
    // For minimum code size 2, table codes start at 6, right after these two.
    const unsigned clear = 4, end = 5;
    std::vector<unsigned> literals;  // 4096 literals: the table fills, then stays full
    // Cycling 0 to 3 gives pixel i the palette entry i % 4, which the decode below relies on.
    for (unsigned i = 0; i < 4096; ++i) literals.push_back(i % 4);
    struct Case {
        const char* what;
        Bytes gif;
        const char* problem;  // nullptr: intact
    };
    // Traces: {4,0,1,6,5} on a 2x2 image gives 0, then 1, then 6 = "0 1", which makes four pixels.
    // {4,0,6,5} on a 3x1 image uses 6 while it is being defined, which decodes as "0 0". After
    // {4,0} the next free entry is 6, so 7 lies beyond the table. A 6 straight after a clear has
    // no previous string to extend.
    const Case cases[] = {
        {"codes from the table", gifWithCodes(2, 2, 2, {clear, 0, 1, 6, end}), nullptr},
        {"the code being defined", gifWithCodes(3, 1, 2, {clear, 0, 6, end}), nullptr},
        {"no clear code first", gifWithCodes(2, 2, 2, {0, 1, 6, end}), nullptr},
        {"a full table kept without a clear code", gifWithCodes(64, 64, 2, literals), nullptr},
        {"end code before the last pixel", gifWithCodes(4, 2, 2, {clear, 0, 1, 6, end}),
         "GIF image data ends early"},
        {"data ending before the last pixel", gifWithCodes(4, 4, 2, {clear, 0, 1}),
         "GIF image data ends early"},
        {"code beyond the table", gifWithCodes(2, 2, 2, {clear, 0, 7, end}),
         "GIF LZW data is corrupt"},
        {"table code right after a clear", gifWithCodes(2, 2, 2, {clear, 6, end}),
         "GIF LZW data is corrupt"},
        {"code size 0", gifWithCodes(2, 2, 0, {}), "GIF LZW code size out of range"},
        {"code size 12", gifWithCodes(2, 2, 12, {}), "GIF LZW code size out of range"},
        {"image of no size", gifWithCodes(0, 2, 2, {clear, 0, end}), "GIF image of no size"},
    };
    TempFolder folder;
    for (const Case& c : cases) {
        const DataCheck result = checkBytes(folder, c.gif, PictureFormat::Gif);
        // The problem text is printed so a wrongly refused case shows why.
        EXPECT_EQ(result.intact, c.problem == nullptr) << c.what << ": " << result.problem;
        if (c.problem) {
            EXPECT_EQ(result.problem, c.problem) << c.what;
        }
    }

    // The library's own decoder reads the intact ones as meant: the codes are packed right.
    const std::string path = folder.file("decoded.gif");
    // Codes 0 and 1 fill the first row with red and blue, and code 6 repeats them in the second
    // row.
    writeBytes(path, gifWithCodes(2, 2, 2, {clear, 0, 1, 6, end}));
    Written twoByTwo(path);
    ASSERT_TRUE(twoByTwo.loaded());
    EXPECT_TRUE(similar(twoByTwo.at(0, 0), kRed, 0));
    EXPECT_TRUE(similar(twoByTwo.at(1, 0), kBlue, 0));
    EXPECT_TRUE(similar(twoByTwo.at(0, 1), kRed, 0));
    EXPECT_TRUE(similar(twoByTwo.at(1, 1), kBlue, 0));
    // Pixel i lands at column i % 64, row i / 64. The table fills at the 4091st literal, so pixels
    // 4093 to 4095 are decoded with a full table.
    writeBytes(path, gifWithCodes(64, 64, 2, literals));
    Written full(path);
    ASSERT_TRUE(full.loaded());
    const Rgb palette[] = {kRed, kBlue, kGreen, kWhite};
    for (const int i : {0, 1, 2, 3, 1000, 4093, 4094, 4095})
        EXPECT_TRUE(similar(full.at(i % 64, i / 64), palette[i % 4], 0)) << "pixel " << i;
}

// In both RLE forms, a nonzero byte n repeats the next byte n times. 0 0 ends a line, 0 1 ends the
// bitmap, and 0 2 dx dy jumps. 0 n with n of 3 or more starts n literal values padded to an even
// byte count.
TEST(PictureChecks, BitmapRunsStayInsideTheirRows) {
    struct Case {
        const char* what;
        int bpp, w, h;
        Bytes data;
        const char* problem;            // nullptr: intact
        long long finalEndOfLine = -1;  // offset in the data
    };
    const char* overrun = "BMP RLE run overruns its row";
    const char* jump = "BMP RLE jump leaves the picture";
    const char* early = "BMP RLE data ends early";
    // clang-format off
    const Case cases[] = {
        {"runs, end of line, end of bitmap", 8, 4, 2, {4, 1, 0, 0, 4, 2, 0, 1}, nullptr},
        {"end of line after the last row", 8, 4, 2, {4, 1, 0, 0, 4, 2, 0, 0, 0, 1}, nullptr, 6},
        {"literal run with its pad byte", 8, 4, 2,
            {0, 3, 1, 2, 3, 0, 1, 1, 0, 0, 4, 2, 0, 1}, nullptr},
        {"jump inside the picture", 8, 4, 2, {0, 2, 2, 1, 2, 7, 0, 1}, nullptr},
        {"every row there, no end code", 8, 4, 2, {4, 1, 0, 0, 4, 2, 0, 0}, nullptr},
        {"RLE4 run rounded up on an odd row", 4, 3, 1, {4, 0x12, 0, 1}, nullptr},
        {"RLE4 literal run", 4, 3, 1, {0, 3, 0x12, 0x30, 0, 1}, nullptr},
        {"run past the row", 8, 4, 2, {5, 1, 0, 1}, overrun},
        {"literal past the row", 8, 4, 2, {0, 5, 1, 2, 3, 4, 5, 0, 0, 1}, overrun},
        {"RLE4 run past the rounded row", 4, 3, 1, {5, 0x12, 0, 1}, overrun},
        {"jump past the row", 8, 4, 2, {0, 2, 5, 0, 0, 1}, jump},
        {"jump below the picture", 8, 4, 2, {0, 2, 0, 3, 0, 1}, jump},
        {"end of line below the picture", 8, 4, 2, {4, 1, 0, 0, 4, 2, 0, 0, 0, 0, 0, 1},
            "BMP RLE data overruns the picture"},
        {"run below the picture", 8, 4, 2, {4, 1, 0, 0, 4, 2, 0, 0, 1, 1, 0, 1}, overrun},
        {"data ending in the first row", 8, 4, 2, {4, 1}, early},
        {"literal run cut short", 8, 4, 2, {0, 4, 1, 2}, early},
    };
    // clang-format on
    TempFolder folder;
    // Traces: 0 3 1 2 3 takes a pad byte, then 1 1 makes the fourth pixel. In RLE4 a byte holds
    // two pixels, so a run of 4 fits a 3-wide row but 5 does not, and 0 3 takes two data bytes. A
    // second end of line after the last row would start a third row in a 2-high picture.
    for (const Case& c : cases) {
        const Bytes file = rleBitmap(c.bpp, c.w, c.h, c.data);
        const DataCheck result = checkBytes(folder, file, PictureFormat::Bmp);
        EXPECT_EQ(result.intact, c.problem == nullptr) << c.what << ": " << result.problem;
        if (c.problem) {
            EXPECT_EQ(result.problem, c.problem) << c.what;
        }
        // The RLE data is last in the file, so it starts at the file size minus its length. The
        // finding is a file offset: for RLE8, 1078 + 6 = 1084 in the
        // end-of-line-after-the-last-row case.
        const long long dataStart = static_cast<long long>(file.size() - c.data.size());
        EXPECT_EQ(result.rle8EndOfLineAfterLastRow,
                  c.finalEndOfLine < 0 ? -1 : dataStart + c.finalEndOfLine)
            << c.what;
    }
}

TEST(PictureChecks, ExifStructuresStayInsideTheirSegment) {
    struct Case {
        const char* what;
        Bytes jpeg;
        bool intact;
    };
    // A directory of no entries at 8 inside a 60-byte block. The later cases copy it and then
    // damage the copy.
    const Tiff empty = Tiff(false, 60).ifd(8, {}, 0);
    // Type 99 has no known size, so the entry is passed over whatever its count claims. The
    // orientation entry beside it is a SHORT of 1.
    const std::vector<Entry> unknownType = {{0x0112, 3, 1, 1},
                                            {0x1234, 99, 0xFFFFFFFF, 0xFFFFFFF0}};
    // clang-format off
    const Case cases[] = {
        {"sound, little-endian", soundExif(false).jpeg(), true},
        {"sound, big-endian", soundExif(true).jpeg(), true},
        {"unknown type with a huge count is skipped", Tiff(false, 60).ifd(8, unknownType, 0).jpeg(),
            true},
        {"text outside", soundExif(false, 195).jpeg(), false},
        {"Exif directory outside", soundExif(true, 100, 1000).jpeg(), false},
        {"next directory outside", soundExif(false, 100, 120, 5000).jpeg(), false},
        {"thumbnail outside", soundExif(false, 100, 120, 150, 100).jpeg(), false},
        {"directory pointing at itself", soundExif(false, 100, 8).jpeg(), false},
        {"count overflowing", Tiff(false, 60).ifd(8, {{0x0110, 4, 0xFFFFFFFF, 8}}, 0).jpeg(), false},
        {"first directory inside the header", Tiff(empty).firstIfdAt(4).jpeg(), false},
        {"entries past the end", Tiff(empty).firstIfdAt(50).raw(50, 5).jpeg(), false},
        {"unknown byte order", Tiff(empty).raw(0, 'X').raw(1, 'X').jpeg(), false},
    };
    // clang-format on
    TempFolder folder;
    // Traces: "entries past the end" claims 5 entries at 50, needing 50 + 2 + 60 = 112 bytes of a
    // 60-byte block. "count overflowing" asks for 0xFFFFFFFF LONGs of four bytes each, more than
    // 32 bits can size. "first directory inside the header" points at 4, inside the 8-byte header.
    for (const Case& c : cases) {
        const DataCheck result = checkBytes(folder, c.jpeg, PictureFormat::Jpeg);
        EXPECT_TRUE(result.intact) << c.what;  // the pixels are decoded all the same
        EXPECT_EQ(result.brokenExifStart < 0, c.intact) << c.what;
        if (result.brokenExifStart < 0) continue;
        // The whole APP1 segment, marker to marker, is what is left out.
        const auto at = static_cast<std::size_t>(result.brokenExifStart);
        const auto end = at + static_cast<std::size_t>(result.brokenExifLength);
        // The end must fall inside the file so the following marker can be read there.
        ASSERT_LT(end, c.jpeg.size()) << c.what;
        EXPECT_EQ(c.jpeg[at], 0xFF) << c.what;
        EXPECT_EQ(c.jpeg[at + 1], 0xE1) << c.what;
        // The byte after the segment is the 0xFF of the SOS marker that jpeg() appends.
        EXPECT_EQ(c.jpeg[end], 0xFF) << c.what;
    }
    // Other APP1 data (XMP) is not Exif and is left alone.
    const Bytes xmp = {0xFF, 0xD8, 0xFF, 0xE1, 0, 8, 'h', 't', 't', 'p', 0xFF, 0xDA, 0, 2};
    // This APP1 segment does not begin with the Exif identifier.
    EXPECT_TRUE(checkBytes(folder, xmp, PictureFormat::Jpeg).intact);
}
