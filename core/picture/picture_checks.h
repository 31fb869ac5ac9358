#pragma once

#include "picture_header.h"

#include <string>

// Checks of the parts of a picture file that the image library reads without care: run before
// any decoding, bounded by the file's size like the header reader.
namespace qbt::picture {

struct DataCheck {
    bool intact = true;
    std::string problem;  // why not, in a few words (English)
    // Offset of an end-of-line code after the last row of an RLE8 bitmap, followed by the end
    // of the bitmap (-1: none). Writers such as ImageMagick end that way, and the RLE8 decoder
    // refuses it.
    long long rle8EndOfLineAfterLastRow = -1;
    // A bitmap with a version 4 or 5 information header (108 or 124 bytes, as ImageMagick and
    // GIMP write), which the decoder refuses: it reads a copy with the plain 40-byte one.
    bool bmpVersionHeader = false;
    // A JPEG whose Exif block does not hold together (a camera that overstates its thumbnail's
    // length, say): the APP1 segment to leave out when decoding (-1: none), and the orientation
    // read from the first directory alone, 1 when that cannot be read either.
    long long brokenExifStart = -1;
    long long brokenExifLength = 0;
    int orientation = 1;
};

// JPEG: every Exif structure stays inside its segment; when one does not, the pixels are still
// good: the segment is named to be left out (brokenExifStart) instead of the picture refused. GIF:
// the first image's LZW data is valid and complete. BMP: RLE4/RLE8 runs stay inside their rows and
// the picture. Other data passes (WebP and TIFF are read by well-kept libraries that check their
// data themselves).
DataCheck checkPictureData(const std::string& path, PictureFormat format);

}  // namespace qbt::picture
