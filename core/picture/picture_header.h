#pragma once

#include <string>

// What a picture file says about itself before anything is decoded.
namespace qbt::picture {

enum class PictureFormat { Unknown, Jpeg, Png, Gif, Bmp, Webp, Tiff, Heif };

// Larger pictures are refused before decoding: the decoders would allocate whatever a header
// declares (a 2 KB file can ask for 10 GB).
inline constexpr long long kMaxPixels = 100'000'000;

struct PictureHeader {
    bool opened = false;                            // false: the file could not be opened at all
    PictureFormat format = PictureFormat::Unknown;  // from the content, never from the name
    int width = 0;  // declared size; 0 × 0 when the header is malformed or missing
    int height = 0;
    // A JPEG whose decoder holds every DCT coefficient of the picture at once (progressive, or
    // sequential in several scans): its samples per pixel (1.5 for colour at 4:2:0); 0 otherwise.
    double wholeJpegSamplesPerPixel = 0;
};

// Reads only the header bytes, each read bounded by the file's size; any bytes at all are safe.
PictureHeader readPictureHeader(const std::string& path);

const char* formatName(PictureFormat format);

}  // namespace qbt::picture
