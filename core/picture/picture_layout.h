#pragma once

#include "byte_file.h"

#include <cstdint>
#include <functional>
#include <vector>

// Walks of the file structures that the header reader and the data checks share.
namespace qbt::picture::detail {

struct JpegSegment {
    int marker = 0;            // the byte after 0xFF
    std::uint64_t data = 0;    // offset of the segment's bytes after its length field
    std::uint32_t length = 0;  // number of those bytes
};

enum class Walk { Malformed, Stopped, Finished };

// Visits the segments of a JPEG up to its first scan (or end of image); visit returns false to
// stop early. Finished: the scan or the end was reached; Malformed: a bad marker or a length
// running past the end of the file.
Walk walkJpegSegments(ByteFile& f, const std::function<bool(const JpegSegment&)>& visit);

// SOF0..SOF15 except DHT (C4), JPG (C8) and DAC (CC).
bool isStartOfFrame(int marker);

struct GifLayout {
    int screenWidth = 0;
    int screenHeight = 0;
    bool hasImage = false;  // an image descriptor was found
    int imageWidth = 0;
    int imageHeight = 0;
    std::uint64_t imageData = 0;  // offset of the LZW minimum code size byte
};

// Reads the logical screen and walks the blocks to the first image descriptor. False when the
// file is no GIF or breaks off before the screen descriptor is read.
bool readGifLayout(ByteFile& f, GifLayout& layout);

// An ISO base media box (HEIF): its contents after its header.
struct Box {
    std::uint64_t start = 0, end = 0;
    std::uint32_t type = 0;
};
constexpr std::uint32_t fourcc(const char (&t)[5]) {
    return (std::uint32_t(std::uint8_t(t[0])) << 24) | (std::uint32_t(std::uint8_t(t[1])) << 16) |
           (std::uint32_t(std::uint8_t(t[2])) << 8) | std::uint32_t(std::uint8_t(t[3]));
}

// The boxes between start and end (32-bit and 64-bit sizes); stops at the first that does not
// fit, and after 4096.
std::vector<Box> boxesIn(ByteFile& f, std::uint64_t start, std::uint64_t end);

// The property boxes (ipco) of a HEIF file's primary item (pitm), in the order its ipma entry
// lists them; empty when the boxes cannot be read.
std::vector<Box> heifPrimaryProperties(ByteFile& f);

}  // namespace qbt::picture::detail
