/*
 * Inspects a picture's own data before any decoding and reports the result in a DataCheck. For
 * JPEG it walks the segments up to the first scan and checks that every Exif directory stays
 * inside its APP1 block. For GIF it replays the first image's LZW code stream, counting pixels.
 * For BMP it follows RLE4 and RLE8 runs against the row and picture bounds. A refusal carries a
 * short English reason, while some findings leave the picture intact and only name a part to leave
 * out or rewrite.
 */
#include "picture_checks.h"

#include "byte_file.h"
#include "picture_layout.h"

#include <cstdint>
#include <cstring>
#include <set>
#include <vector>

namespace qbt::picture {

using detail::ByteFile;

namespace {

DataCheck broken(const char* problem) {
    DataCheck c;
    c.intact = false;
    c.problem = problem;
    return c;
}

// --- JPEG: Exif -------------------------------------------------------------------------------

class ExifBlock {
  public:
    explicit ExifBlock(std::vector<unsigned char> bytes) : b_(std::move(bytes)) {}

    // Only a TIFF header, II for little-endian or MM for big-endian, is accepted. The byte order
    // found here is used by every later u16 and u32 read, and checking starts at the directory
    // whose offset sits at byte 4.
    bool intact() {
        if (b_.size() < 8) return false;
        if (std::memcmp(b_.data(), "II*\0", 4) == 0) {
            bigEndian_ = false;
        } else if (std::memcmp(b_.data(), "MM\0*", 4) == 0) {
            bigEndian_ = true;
        } else {
            return false;
        }
        return ifd(u32(4), true);
    }

    // The orientation tag of the first directory, read without following any offset; 1 when
    // the directory itself does not fit or holds no valid orientation.
    int orientation() {
        if (b_.size() < 8) return 1;
        // The byte order comes from the first byte alone, since this also runs on blocks that
        // intact() has refused.
        bigEndian_ = b_[0] == 'M';
        const std::uint64_t offset = u32(4);
        // An offset below 8 would point back into the header.
        if (offset < 8 || !inside(offset, 2)) return 1;
        const std::uint32_t count = u16(offset);
        for (std::uint32_t i = 0; i < count; ++i) {
            const std::uint64_t e = offset + 2 + 12ull * i;
            if (!inside(e, 12)) return 1;
            // Only a SHORT (type 3) with a count of one counts; its value sits in the first two
            // bytes of the value field.
            if (u16(e) == 0x0112 && u16(e + 2) == 3 && u32(e + 4) == 1) {
                const std::uint32_t v = u16(e + 8);
                return v >= 1 && v <= 8 ? static_cast<int>(v) : 1;
            }
        }
        return 1;
    }

  private:
    // u16 and u32 do no bounds checks of their own; every caller checks the range with inside() or
    // the block size first.
    std::uint32_t u16(std::size_t at) const {
        return bigEndian_ ? (b_[at] << 8) | b_[at + 1] : b_[at] | (b_[at + 1] << 8);
    }
    std::uint32_t u32(std::size_t at) const {
        const std::uint32_t a = b_[at], b = b_[at + 1], c = b_[at + 2], d = b_[at + 3];
        return bigEndian_ ? (a << 24) | (b << 16) | (c << 8) | d
                          : (d << 24) | (c << 16) | (b << 8) | a;
    }
    bool inside(std::uint64_t offset, std::uint64_t length) const {
        // Written as a subtraction so that offset plus a huge length cannot wrap around.
        return offset <= b_.size() && length <= b_.size() - offset;
    }

    // The image file directory at offset, its sub-directories and (from the first) the next one.
    bool ifd(std::uint64_t offset, bool first) {
        // An offset below 8 falls in the header. The visited set refuses a directory reached
        // twice, which stops loops, and a 17th directory fails the block.
        if (offset < 8 || !inside(offset, 2) || !visited_.insert(offset).second ||
            visited_.size() > 16)
            return false;
        const std::uint32_t count = u16(offset);
        const std::uint64_t entries = offset + 2;
        // The entry table and the 4-byte next-directory offset after it must fit together.
        if (!inside(entries, 12ull * count + 4)) return false;
        std::uint64_t thumbOffset = 0, thumbLength = 0;
        for (std::uint32_t i = 0; i < count; ++i) {
            const std::uint64_t e = entries + 12ull * i;
            const std::uint32_t tag = u16(e), type = u16(e + 2), n = u32(e + 4), value = u32(e + 8);
            // Bytes per value for TIFF types 1 to 13; index 0 is unused.
            static constexpr int kTypeSize[] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8, 4};
            if (type == 0 || type >= std::size(kTypeSize)) continue;  // unknown types are skipped
            const std::uint64_t bytes = static_cast<std::uint64_t>(n) * kTypeSize[type];
            // Values of more than 4 bytes live at the offset held in the value field and must fit
            // there; 4 bytes or fewer are stored inline. Example: 3 RATIONALs take 24 bytes, so
            // value must leave 24 bytes inside the block.
            if (bytes > 4 && !inside(value, bytes)) return false;
            const bool pointer =
                tag == 0x8769 || tag == 0x8825 || tag == 0xA005;  // Exif, GPS, interop
            // Sub-directories are followed with first false, so they never chain to a next
            // directory.
            if (pointer && !ifd(value, false)) return false;
            // 0x0201 and 0x0202 are the offset and length of the embedded thumbnail, checked
            // together once the loop has seen both.
            if (tag == 0x0201) thumbOffset = value;
            if (tag == 0x0202) thumbLength = value;
        }
        if (thumbLength > 0 && !inside(thumbOffset, thumbLength)) return false;
        const std::uint32_t next = u32(entries + 12ull * count);
        // Only the first directory's chain is followed, and only one step, because its successor
        // is read with first false.
        if (first && next != 0) return ifd(next, false);
        return true;
    }

    std::vector<unsigned char> b_;
    bool bigEndian_ = false;
    std::set<std::uint64_t> visited_;
};

DataCheck checkJpeg(ByteFile& f) {
    DataCheck result;
    // The walk's own result is ignored: a broken segment structure just ends the search with the
    // result still intact. The first broken Exif block stops the walk, so at most one segment is
    // named.
    detail::walkJpegSegments(f, [&](const detail::JpegSegment& s) {
        if (s.marker != 0xE1 || s.length < 6) return true;
        std::vector<unsigned char> bytes(s.length);
        // A segment that cannot be read whole is passed over, not refused.
        if (!f.read(s.data, bytes.data(), bytes.size())) return true;
        if (std::memcmp(bytes.data(), "Exif\0\0", 6) != 0) return true;  // XMP and others
        ExifBlock exif(std::vector<unsigned char>(bytes.begin() + 6, bytes.end()));
        if (exif.intact()) return true;
        // The segment with its marker and length goes; the picture stays.
        result.brokenExifStart = static_cast<long long>(s.data) - 4;
        result.brokenExifLength = static_cast<long long>(s.length) + 4;
        result.orientation = exif.orientation();
        return false;
    });
    return result;
}

// --- GIF: LZW data of the first image ------------------------------------------------------

DataCheck checkGif(ByteFile& f) {
    detail::GifLayout g;
    if (!detail::readGifLayout(f, g) || !g.hasImage) return broken("GIF without an image");
    if (g.imageWidth == 0 || g.imageHeight == 0) return broken("GIF image of no size");
    // The byte before the sub-blocks is the LZW minimum code size; a byte missing at the end of
    // the file reads negative and fails the range check too.
    const int minimum = f.byteAt(g.imageData);
    if (minimum < 1 || minimum > 11) return broken("GIF LZW code size out of range");

    // Follows the codes the way a decoder does, counting pixels instead of writing them.
    const std::uint64_t needed = static_cast<std::uint64_t>(g.imageWidth) * g.imageHeight;
    // Example: minimum 8 gives clear 256, end 257, first free code 258 and 9-bit codes.
    const std::uint32_t clear = 1u << minimum, end = clear + 1;
    // Only the length of each code's string is kept, indexed by code; root codes have length 1.
    std::vector<std::uint32_t> length(4096, 1);
    std::uint32_t next = clear + 2, codeSize = minimum + 1;
    std::int64_t previous = -1;
    std::uint64_t produced = 0;

    std::uint64_t pos = g.imageData + 1;
    int blockLeft = 0;
    std::uint32_t bits = 0, bitCount = 0;
    // The loop stops as soon as enough pixels are produced; whatever follows, including a missing
    // end code, is not looked at.
    while (produced < needed) {
        while (bitCount < codeSize) {
            if (blockLeft == 0) {
                // A zero-length block is the terminator, so meeting it before the pixels are
                // complete counts as an early end, as does the end of the file.
                blockLeft = f.byteAt(pos++);
                if (blockLeft <= 0) return broken("GIF image data ends early");
            }
            const int b = f.byteAt(pos++);
            if (b < 0) return broken("GIF image data ends early");
            --blockLeft;
            // Codes are packed least significant bit first, across sub-block boundaries.
            bits |= static_cast<std::uint32_t>(b) << bitCount;
            bitCount += 8;
        }
        const std::uint32_t code = bits & ((1u << codeSize) - 1);
        bits >>= codeSize;
        bitCount -= codeSize;

        if (code == clear) {
            next = clear + 2;
            codeSize = minimum + 1;
            previous = -1;
            continue;
        }
        // An end code before every pixel is produced means the image is short.
        if (code == end) return broken("GIF image data ends early");
        // The first code after a clear, or at the start, must be a root below clear; it adds no
        // table entry.
        if (previous < 0) {
            if (code > clear) return broken("GIF LZW data is corrupt");
            produced += 1;
            previous = code;
            continue;
        }
        std::uint32_t codeLength = 0;
        if (code < next) {
            codeLength = length[code];
        } else if (code == next && next < 4096) {
            // When the code is the one being defined, its string is the previous one plus its own
            // first pixel, so it is one longer.
            codeLength = length[previous] + 1;
        } else {
            return broken("GIF LZW data is corrupt");
        }
        produced += codeLength;
        // Once 4096 entries exist the table stops growing and codes stay 12 bits until a clear.
        // The code size widens when next reaches the current power of two, for example to 10 bits
        // when next hits 512.
        if (next < 4096) {
            length[next] = length[previous] + 1;
            ++next;
            if (next == (1u << codeSize) && codeSize < 12) ++codeSize;
        }
        previous = code;
    }
    return {};
}

// --- BMP: RLE runs ---------------------------------------------------------------------------

DataCheck checkBmpRuns(ByteFile& f) {
    std::uint32_t dataOffset = 0, headerSize = 0, compression = 0, bpp = 0, w = 0, h = 0;
    // The offsets are those of the file header and an info header of 40 bytes or more. A file
    // these fields cannot be read from, or any compression other than RLE8 at 8 bits and RLE4 at 4
    // bits, passes unchecked.
    if (!f.u32le(10, dataOffset) || !f.u32le(14, headerSize) || headerSize < 40 ||
        !f.u32le(18, w) || !f.u32le(22, h) || !f.u16le(28, bpp) || !f.u32le(30, compression))
        return {};
    const bool rle8 = compression == 1 && bpp == 8, rle4 = compression == 2 && bpp == 4;
    if (!rle8 && !rle4) return {};
    // Both fields are signed; a negative height marks rows stored top-down, and only its size
    // matters here.
    const std::int64_t width = static_cast<std::int32_t>(w);
    std::int64_t height = static_cast<std::int32_t>(h);
    if (height < 0) height = -height;
    // RLE4 writers may round an odd row up to whole bytes.
    const std::int64_t rowEnd = rle4 ? width + (width & 1) : width;

    // x and y track the cursor. x may reach rowEnd but not pass it, and an RLE4 row of width 5
    // ends at 6.
    DataCheck result;
    std::uint64_t pos = dataOffset;
    std::int64_t x = 0, y = 0;  // y counts rows from the first one stored
    while (true) {
        // Each step reads a pair: a count with its value, or 0 with an escape code.
        const int count = f.byteAt(pos), second = f.byteAt(pos + 1);
        if (count < 0 || second < 0) {
            if (y >= height) return result;  // every row is there; only the end code is missing
            return broken("BMP RLE data ends early");
        }
        pos += 2;
        if (count > 0) {  // a run of one value (two alternating values in RLE4)
            if (y >= height || x + count > rowEnd) return broken("BMP RLE run overruns its row");
            x += count;
        } else if (second == 0) {  // end of line
            if (y >= height) return broken("BMP RLE data overruns the picture");
            x = 0;
            ++y;
            // When the last row has just been closed, an RLE8 end-of-line followed directly by
            // end-of-bitmap is recorded by the offset of that end-of-line pair, and the result
            // stays intact.
            if (y == height && rle8 && f.byteAt(pos) == 0 && f.byteAt(pos + 1) == 1)
                result.rle8EndOfLineAfterLastRow = static_cast<long long>(pos - 2);
        } else if (second == 1) {  // end of bitmap
            return result;
        } else if (second == 2) {  // jump right and up
            const int dx = f.byteAt(pos), dy = f.byteAt(pos + 1);
            if (dx < 0 || dy < 0) return broken("BMP RLE data ends early");
            pos += 2;
            x += dx;
            y += dy;
            // A jump may land exactly at the start of the row after the last one, but no further.
            if (x > rowEnd || y > height || (y == height && x > 0))
                return broken("BMP RLE jump leaves the picture");
        } else {  // literal pixels, padded to an even number of bytes
            if (y >= height || x + second > rowEnd) return broken("BMP RLE run overruns its row");
            // Example: an RLE4 literal of 5 pixels takes 3 bytes, padded to 4; an RLE8 literal of
            // 3 pixels takes 3, padded to 4.
            const std::uint64_t bytes = rle8 ? second : (second + 1) / 2;
            pos += bytes + (bytes & 1);
            // Checked after the skip, since the literal bytes themselves are never read.
            if (pos > f.size()) return broken("BMP RLE data ends early");
            x += second;
        }
    }
}

}  // namespace

DataCheck checkBmp(ByteFile& f) {
    DataCheck result = checkBmpRuns(f);
    std::uint32_t headerSize = 0;
    // The flag is set whatever the run check found, and for uncompressed bitmaps too.
    result.bmpVersionHeader = f.u32le(14, headerSize) && (headerSize == 108 || headerSize == 124);
    return result;
}

DataCheck checkPictureData(const std::string& path, PictureFormat format) {
    ByteFile f(path);
    // A file that cannot be opened is refused whatever its format; formats with no check here
    // pass.
    if (!f.isOpen()) return broken("cannot open the file");
    switch (format) {
        case PictureFormat::Jpeg:
            return checkJpeg(f);
        case PictureFormat::Gif:
            return checkGif(f);
        case PictureFormat::Bmp:
            return checkBmp(f);
        case PictureFormat::Png:
        case PictureFormat::Webp:  // libwebp and libtiff check their own data
        case PictureFormat::Tiff:
        case PictureFormat::Heif:
        case PictureFormat::Unknown:
            break;
    }
    return {};
}

}  // namespace qbt::picture
