#pragma once

#include <FreeImage.h>

#include <string>

namespace qbt::picture {

struct ReducedPicture {
    FIBITMAP* bitmap = nullptr;  // 24-bit, transparency composited onto black; caller unloads
    int width = 0;               // the picture's own size
    int height = 0;
    std::string message;  // why there is no bitmap
};

// A PNG read row by row and shrunk while it is read (see BoxShrink), every colour type, bit depth
// and interlacing: a 100-megapixel PNG of 16 bits with alpha needs only its reduced copy, never
// its 800 MB of pixels. 16-bit samples keep their high byte.
ReducedPicture loadPngReduced(const std::string& source);

}  // namespace qbt::picture
