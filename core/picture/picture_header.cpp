/*
 * Reads a picture's format and stored size from its magic bytes and headers, without decoding.
 * readPictureHeader sniffs the first 12 bytes and hands over to one reader per format. Each reader
 * sets width and height through setSize, which keeps only sizes that are positive and fit in an
 * int. The detail functions (JPEG segment walk, GIF block layout, ISO box lists and HEIF
 * primary-item properties) are also used by the data checks. A failed read ends a reader early,
 * leaving the size at zero. JPEG also records samples per pixel when the first scan needs the
 * whole image held.
 */
#include "picture_header.h"

#include "byte_file.h"
#include "picture_layout.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

namespace qbt::picture {

using detail::ByteFile;

namespace detail {

bool isStartOfFrame(int marker) {
    // C0 to CF are start-of-frame markers except C4 (Huffman tables), C8 (reserved) and CC
    // (arithmetic conditioning).
    return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

// The walk returns Finished at end-of-image or after the first start-of-scan has been visited,
// since entropy-coded data follows it. It returns Stopped when visit says false. It returns
// Malformed when a byte is not a marker or a marker, its length or its data run past the file.
Walk walkJpegSegments(ByteFile& f, const std::function<bool(const JpegSegment&)>& visit) {
    std::uint64_t pos = 2;  // after the start-of-image marker
    while (true) {
        if (f.byteAt(pos) != 0xFF) return Walk::Malformed;
        int marker = 0xFF;
        while (marker == 0xFF) {  // fill bytes may precede a marker
            marker = f.byteAt(++pos);
            if (marker < 0) return Walk::Malformed;
        }
        ++pos;
        if (marker == 0x00) return Walk::Malformed;
        // Standalone markers (TEM, SOI, RST0 to RST7) carry no length.
        if (marker == 0x01 || marker == 0xD8 || (marker >= 0xD0 && marker <= 0xD7)) continue;
        if (marker == 0xD9) return Walk::Finished;
        std::uint32_t length = 0;
        // The length counts its own two bytes. Example: FF E1 00 10 at offset 2 gives data at 6,
        // 14 bytes long, and the next marker at 20.
        if (!f.u16be(pos, length) || length < 2 || f.size() - pos < length) return Walk::Malformed;
        const JpegSegment segment{marker, pos + 2, length - 2};
        if (!visit(segment)) return Walk::Stopped;
        if (marker == 0xDA) return Walk::Finished;
        pos += length;
    }
}

bool readGifLayout(ByteFile& f, GifLayout& layout) {
    unsigned char head[13];
    // The signature and logical screen descriptor take 13 bytes; only a short file or another
    // signature makes this return false.
    if (!f.read(0, head, sizeof head)) return false;
    if (std::memcmp(head, "GIF87a", 6) != 0 && std::memcmp(head, "GIF89a", 6) != 0) return false;
    layout.screenWidth = head[6] | (head[7] << 8);
    layout.screenHeight = head[8] | (head[9] << 8);
    std::uint64_t pos = 13;
    // A global colour table of 3 × 2^(n+1) bytes follows when bit 7 is set; n = 7 gives 768.
    if (head[10] & 0x80) pos += 3u << ((head[10] & 7) + 1);
    while (true) {
        const int block = f.byteAt(pos);
        if (block == 0x2C) {
            unsigned char d[9];
            // A cut-off descriptor returns true with hasImage still false. The nine bytes hold
            // left, top, width and height as 16-bit little-endian values, then the packed flags.
            if (!f.read(pos + 1, d, sizeof d)) return true;
            layout.hasImage = true;
            layout.imageWidth = d[4] | (d[5] << 8);
            layout.imageHeight = d[6] | (d[7] << 8);
            // Pixel data starts after the separator and the descriptor, or after a local colour
            // table sized like the global one.
            layout.imageData = pos + 10;
            if (d[8] & 0x80) layout.imageData += 3u << ((d[8] & 7) + 1);
            return true;
        }
        if (block != 0x21) return true;  // trailer, end of file or garbage: no image
        pos += 2;                        // introducer and label
        while (true) {                   // data sub-blocks up to the empty one
            // A sub-block of length n takes n + 1 bytes; running off the file ends the search with
            // no image.
            const int n = f.byteAt(pos);
            if (n < 0) return true;
            pos += 1 + n;
            if (n == 0) break;
        }
    }
}

// Each Box records where its payload starts (after an 8- or 16-byte header) and where the box
// ends. A size of 1 means a 64-bit length follows, and 0 means the box runs to end. The list stops
// at the first box that does not fit, or at 4096 boxes.
std::vector<Box> boxesIn(ByteFile& f, std::uint64_t start, std::uint64_t end) {
    std::vector<Box> out;
    while (start + 8 <= end && out.size() < 4096) {
        std::uint32_t size = 0, type = 0;
        if (!f.u32be(start, size) || !f.u32be(start + 4, type)) break;
        std::uint64_t header = 8, length = size;
        if (size == 1) {
            std::uint32_t hi = 0, lo = 0;
            if (!f.u32be(start + 8, hi) || !f.u32be(start + 12, lo)) break;
            header = 16;
            length = (std::uint64_t(hi) << 32) | lo;
        } else if (size == 0) {
            length = end - start;
        }
        if (length < header || length > end - start) break;
        out.push_back({start + header, start + length, type});
        start += length;
    }
    return out;
}

namespace {
// Returns the first box of that type, or null.
const Box* findBox(const std::vector<Box>& boxes, std::uint32_t type) {
    for (const Box& b : boxes)
        if (b.type == type) return &b;
    return nullptr;
}
}  // namespace

// Takes the primary item's ID from pitm and returns, in order, the ipco properties that any ipma
// box associates with it. An unreadable field in pitm or ipma gives an empty list.
std::vector<Box> heifPrimaryProperties(ByteFile& f) {
    const std::vector<Box> top = boxesIn(f, 0, f.size());
    const Box* meta = findBox(top, fourcc("meta"));
    if (!meta) return {};
    const std::vector<Box> inMeta = boxesIn(f, meta->start + 4, meta->end);  // full box
    const Box* pitm = findBox(inMeta, fourcc("pitm"));
    const Box* iprp = findBox(inMeta, fourcc("iprp"));
    if (!pitm || !iprp) return {};
    std::uint32_t primary = 0;
    const int pitmVersion = f.byteAt(pitm->start);
    // pitm version 0 holds a 16-bit item ID after the version and flags, and later versions hold a
    // 32-bit one.
    if (pitmVersion == 0 ? !f.u16be(pitm->start + 4, primary) : !f.u32be(pitm->start + 4, primary))
        return {};
    const std::vector<Box> inIprp = boxesIn(f, iprp->start, iprp->end);
    const Box* ipco = findBox(inIprp, fourcc("ipco"));
    if (!ipco) return {};
    const std::vector<Box> properties = boxesIn(f, ipco->start, ipco->end);
    std::vector<Box> associated;
    for (const Box& ipma : inIprp) {
        if (ipma.type != fourcc("ipma")) continue;
        const int version = f.byteAt(ipma.start);
        // Only the last flags byte is needed: its bit 0 selects 16-bit property indices.
        const int flags = f.byteAt(ipma.start + 3);
        std::uint32_t entries = 0;
        if (version < 0 || flags < 0 || !f.u32be(ipma.start + 4, entries)) return {};
        std::uint64_t pos = ipma.start + 8;
        // Entries are also bounded by the box's end, so an overstated count stops there.
        for (std::uint32_t e = 0; e < entries && pos < ipma.end; ++e) {
            std::uint32_t item = 0;
            if (version < 1 ? !f.u16be(pos, item) : !f.u32be(pos, item)) return {};
            pos += version < 1 ? 2 : 4;
            const int count = f.byteAt(pos++);
            if (count < 0) return {};
            for (int a = 0; a < count; ++a) {
                std::uint32_t index = 0;
                if (flags & 1) {
                    if (!f.u16be(pos, index)) return {};
                    // The top bit marks an essential association. The rest is a 1-based index into
                    // ipco, and 0 means none.
                    index &= 0x7FFF;
                    pos += 2;
                } else {
                    const int v = f.byteAt(pos++);
                    if (v < 0) return {};
                    index = static_cast<std::uint32_t>(v & 0x7F);
                }
                // An index past the property list is dropped, not refused.
                if (item == primary && index > 0 && index <= properties.size())
                    associated.push_back(properties[index - 1]);
            }
        }
    }
    return associated;
}

}  // namespace detail

namespace {

// setSize ignores any other pair and leaves the header as it was.
bool sizeOk(long long w, long long h) {
    return w > 0 && h > 0 && w <= std::numeric_limits<int>::max() &&
           h <= std::numeric_limits<int>::max();
}

void setSize(PictureHeader& h, long long w, long long hh) {
    if (!sizeOk(w, hh)) return;
    h.width = static_cast<int>(w);
    h.height = static_cast<int>(hh);
}

void readJpeg(ByteFile& f, PictureHeader& h) {
    int components = 0;
    bool progressive = false;
    double samples = 0;
    detail::walkJpegSegments(f, [&](const detail::JpegSegment& s) {
        // Only the first frame header counts.
        if (detail::isStartOfFrame(s.marker) && components == 0) {
            std::uint32_t height = 0, width = 0;
            // precision, height, width, component count, then 3 bytes per component
            if (s.length < 6 || !f.u16be(s.data + 1, height) || !f.u16be(s.data + 3, width))
                return false;
            setSize(h, width, height);
            components = f.byteAt(s.data + 5);
            progressive = (s.marker & 3) == 2;  // SOF2, SOF6, SOF10, SOF14
            // Samples per pixel are the sum of H × V over the components divided by Hmax × Vmax.
            // Example: 4:2:0 YCbCr has Y at 2 × 2 and Cb, Cr at 1 × 1, so 6 / 4 = 1.5; greyscale
            // gives 1.
            int hMax = 1, vMax = 1, area = 0;
            // Components whose three bytes would fall past the segment are left out.
            for (int c = 0; c < components && 6u + 3u * c + 3 <= s.length; ++c) {
                const int sampling = f.byteAt(s.data + 6 + 3 * c + 1);
                const int hs = std::max(1, sampling >> 4), vs = std::max(1, sampling & 15);
                hMax = std::max(hMax, hs);
                vMax = std::max(vMax, vs);
                area += hs * vs;
            }
            samples = static_cast<double>(area) / (hMax * vMax);
            return true;
        }
        if (s.marker == 0xDA && components > 0) {
            // A first scan without every component: the decoder keeps all coefficients too.
            const int inScan = f.byteAt(s.data);
            if (progressive || (inScan > 0 && inScan < components))
                h.wholeJpegSamplesPerPixel = samples;
            // Nothing after the first scan is read.
            return false;
        }
        return true;
    });
}

void readPng(ByteFile& f, PictureHeader& h) {
    std::uint32_t length = 0, w = 0, hh = 0;
    unsigned char type[4];
    // After the 8-byte signature the first chunk must be a 13-byte IHDR; width and height are its
    // first two big-endian words.
    if (!f.u32be(8, length) || length != 13 || !f.read(12, type, 4) ||
        std::memcmp(type, "IHDR", 4) != 0 || !f.u32be(16, w) || !f.u32be(20, hh))
        return;
    setSize(h, w, hh);
}

void readGif(ByteFile& f, PictureHeader& h) {
    detail::GifLayout g;
    if (!detail::readGifLayout(f, g)) return;
    // The decoder sizes its picture by the first image; the screen may be larger or even 0 × 0.
    setSize(h, std::max(g.screenWidth, g.imageWidth), std::max(g.screenHeight, g.imageHeight));
}

void readBmp(ByteFile& f, PictureHeader& h) {
    std::uint32_t headerSize = 0;
    if (!f.u32le(14, headerSize)) return;
    if (headerSize == 12) {  // BITMAPCOREHEADER: unsigned 16-bit sizes
        std::uint32_t w = 0, hh = 0;
        if (f.u16le(18, w) && f.u16le(20, hh)) setSize(h, w, hh);
        return;
    }
    // Header sizes not listed leave the size at zero, though the format stays BMP.
    switch (headerSize) {
        case 16:
        case 40:
        case 52:
        case 56:
        case 64:
        case 108:
        case 124:
            break;
        default:
            return;
    }
    std::uint32_t w = 0, hh = 0;
    if (!f.u32le(18, w) || !f.u32le(22, hh)) return;
    // The fields are signed, and a negative width fails sizeOk.
    const long long width = static_cast<std::int32_t>(w);
    long long height = static_cast<std::int32_t>(hh);
    if (height < 0) height = -height;  // stored top-down
    setSize(h, width, height);
}

// Major brands of still HEIF pictures: HEVC (iPhones and most phones), AVIF, and the generic ones.
bool isHeifBrand(const unsigned char* brand) {
    for (const char* b : {"heic", "heix", "heim", "heis", "mif1", "avif"})
        if (std::memcmp(brand, b, 4) == 0) return true;
    return false;
}

// The canvas of a still WebP: lossy (VP8), lossless (VP8L) or extended (VP8X) first chunk.
void readWebp(ByteFile& f, PictureHeader& h) {
    unsigned char chunk[4];
    // The first chunk's tag follows the 12-byte RIFF header; its size is at 16 and its data at 20.
    if (!f.read(12, chunk, 4)) return;
    std::uint32_t a = 0, b = 0;
    if (std::memcmp(chunk, "VP8 ", 4) == 0) {
        // frame tag (3 bytes), start code 9D 01 2A, then 14-bit width and height
        if (f.byteAt(23) != 0x9D || f.byteAt(24) != 0x01 || f.byteAt(25) != 0x2A) return;
        // The top two bits of each 16-bit field are a scaling code and are masked off.
        if (f.u16le(26, a) && f.u16le(28, b)) setSize(h, a & 0x3FFF, b & 0x3FFF);
    } else if (std::memcmp(chunk, "VP8L", 4) == 0) {
        // After the 0x2F signature byte come 14 bits of width minus one, then 14 bits of height
        // minus one.
        if (f.byteAt(20) != 0x2F || !f.u32le(21, a)) return;
        setSize(h, (a & 0x3FFF) + 1, ((a >> 14) & 0x3FFF) + 1);
    } else if (std::memcmp(chunk, "VP8X", 4) == 0) {
        unsigned char c[6];
        if (!f.read(24, c, 6)) return;
        // Canvas width and height minus one, 24 bits each, come after 4 bytes of flags; bytes FF
        // 07 00 give 2048.
        setSize(h, (c[0] | (c[1] << 8) | (c[2] << 16)) + 1LL,
                (c[3] | (c[4] << 8) | (c[5] << 16)) + 1LL);
    }
}

// The first page of a TIFF: image width (256) and length (257) of the first directory.
void readTiff(ByteFile& f, PictureHeader& h, bool bigEndian) {
    const auto u16 = [&](std::uint64_t at, std::uint32_t& v) {
        return bigEndian ? f.u16be(at, v) : f.u16le(at, v);
    };
    const auto u32 = [&](std::uint64_t at, std::uint32_t& v) {
        return bigEndian ? f.u32be(at, v) : f.u32le(at, v);
    };
    std::uint32_t directory = 0, entries = 0;
    // The first directory's offset is at byte 4, and each 12-byte entry follows its 2-byte count.
    if (!u32(4, directory) || !u16(directory, entries)) return;
    long long width = 0, height = 0;
    for (std::uint32_t i = 0; i < entries; ++i) {
        const std::uint64_t entry = directory + 2ULL + 12ULL * i;
        std::uint32_t tag = 0, type = 0, value = 0;
        if (!u16(entry, tag) || !u16(entry + 2, type)) return;
        if (tag != 256 && tag != 257) continue;
        if (type == 3) {  // SHORT, in the first half of the value field
            if (!u16(entry + 8, value)) return;
        } else if (type == 4) {  // LONG
            if (!u32(entry + 8, value)) return;
        } else {
            // Any other type, or any failed read, abandons the directory, so the size stays unset.
            return;
        }
        (tag == 256 ? width : height) = value;
    }
    // A missing tag leaves its side at 0, which setSize refuses.
    setSize(h, width, height);
}

}  // namespace

PictureHeader readPictureHeader(const std::string& path) {
    PictureHeader h;
    ByteFile f(path);
    if (!f.isOpen()) return h;
    // opened is set even when no format is recognised.
    h.opened = true;
    unsigned char magic[12] = {};
    // The buffer starts zeroed, so a file shorter than 12 bytes is compared against zeros beyond
    // its end.
    f.read(0, magic, static_cast<std::size_t>(std::min<std::uint64_t>(f.size(), 12)));
    if (magic[0] == 0xFF && magic[1] == 0xD8 && magic[2] == 0xFF) {
        h.format = PictureFormat::Jpeg;
        readJpeg(f, h);
    } else if (std::memcmp(magic, "\x89PNG\r\n\x1a\n", 8) == 0) {
        h.format = PictureFormat::Png;
        readPng(f, h);
    } else if (std::memcmp(magic, "GIF87a", 6) == 0 || std::memcmp(magic, "GIF89a", 6) == 0) {
        h.format = PictureFormat::Gif;
        readGif(f, h);
    } else if (magic[0] == 'B' && magic[1] == 'M') {
        h.format = PictureFormat::Bmp;
        readBmp(f, h);
    } else if (std::memcmp(magic, "RIFF", 4) == 0 && std::memcmp(magic + 8, "WEBP", 4) == 0) {
        h.format = PictureFormat::Webp;
        readWebp(f, h);
    } else if (std::memcmp(magic + 4, "ftyp", 4) == 0 && isHeifBrand(magic + 8)) {
        h.format = PictureFormat::Heif;
        // The stored size of the primary item (ispe: a full box, then width and height).
        for (const detail::Box& p : detail::heifPrimaryProperties(f)) {
            std::uint32_t w = 0, hh = 0;
            if (p.type == detail::fourcc("ispe") && f.u32be(p.start + 4, w) &&
                f.u32be(p.start + 8, hh)) {
                setSize(h, w, hh);
                break;
            }
        }
    } else if (std::memcmp(magic, "II*\0", 4) == 0 || std::memcmp(magic, "MM\0*", 4) == 0) {
        h.format = PictureFormat::Tiff;
        readTiff(f, h, magic[0] == 'M');
    }
    return h;
}

// Unknown, and any value outside the listed ones, gives "unknown".
const char* formatName(PictureFormat format) {
    switch (format) {
        case PictureFormat::Jpeg:
            return "JPEG";
        case PictureFormat::Png:
            return "PNG";
        case PictureFormat::Gif:
            return "GIF";
        case PictureFormat::Bmp:
            return "BMP";
        case PictureFormat::Webp:
            return "WebP";
        case PictureFormat::Tiff:
            return "TIFF";
        case PictureFormat::Heif:
            return "HEIF";
        case PictureFormat::Unknown:
            break;
    }
    return "unknown";
}

}  // namespace qbt::picture
