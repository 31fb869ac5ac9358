#pragma once

#include <string>

// One imported photo becomes a page picture (2048 × 1500, JPEG quality 95, the photo centred on
// black, never enlarged) and its thumbnail (120 × 88, quality 70). Meant to run inside the
// picture worker process: the image library's decoders are not safe against hostile files.
namespace qbt::picture {

struct NormaliseResult {
    bool ok = false;
    // unsupported, damaged, toolarge, unreadable or writefailed; empty when ok. Callers go by
    // the code; the message is a short English reason for logs.
    std::string code;
    std::string message;
    int width = 0;  // the original picture's size as seen (orientation applied)
    int height = 0;
    int decodedWidth = 0;  // what the decoder delivered (JPEGs may be decoded at 1/2, 1/4, 1/8)
    int decodedHeight = 0;
};

// Paths are UTF-8. Existing page and thumbnail files are overwritten; on any failure neither is
// left behind.
NormaliseResult CreateThumb(const std::string& source, const std::string& pagePath,
                            const std::string& thumbPath);

}  // namespace qbt::picture
