#include "memory_estimate.h"

#include "page_geometry.h"

#include <algorithm>

namespace qbt::picture {

namespace {
constexpr long long kMegabyte = 1024 * 1024;
// The program and its libraries, the page, its thumbnail and the encoder's buffers.
constexpr long long kFixedBytes = 48 * kMegabyte;
// Per pixel of the reduced picture: the shrink's sums and result, or the JPEG decoder's output,
// then the copy rescaled from it.
constexpr long long kReducedBytesPerPixel = 10;

// Bytes per pixel of the picture's own size that its decoder holds at its peak, as measured
// with the worker on 25-megapixel pictures (with some room).
double fullSizeBytesPerPixel(const PictureHeader& h) {
    switch (h.format) {
        case PictureFormat::Jpeg:  // every coefficient at 2 bytes, or decoded reduced
            return 2 * h.wholeJpegSamplesPerPixel;
        case PictureFormat::Png:  // rows only
            return 0;
        case PictureFormat::Tiff:  // libtiff's RGBA raster and its strips
            return 6;
        // WebP lossless: the decoder's own ARGB, RGBA, then 24 bits. HEIF: decoded planes, RGBA,
        // the tiles of a grid on top.
        case PictureFormat::Webp:
        case PictureFormat::Heif:
            return 12;
        case PictureFormat::Gif:  // indices, 32 bits for transparency, then 24
            return 8;
        case PictureFormat::Bmp:  // the same, and a mended copy of the file (see normalise)
            return 12;
        case PictureFormat::Unknown:
            break;
    }
    return 0;
}

// Pixels of the picture as first decoded (shrunk while read, JPEGs at 1/2, 1/4 or 1/8) or, for
// the formats decoded at their own size (counted above), of its copy on the page.
long long reducedPixels(const PictureHeader& h) {
    int factor = shrinkFactor(h.width, h.height);
    if (h.format == PictureFormat::Jpeg) {
        int power = 1;
        while (power * 2 <= std::min(factor, 8)) power *= 2;
        factor = power;
    } else if (h.format != PictureFormat::Png && h.format != PictureFormat::Tiff &&
               h.format != PictureFormat::Heif) {
        return std::min(static_cast<long long>(h.width) * h.height,
                        static_cast<long long>(kPageWidth) * kPageHeight);
    }
    const long long w = (h.width + factor - 1) / factor, hh = (h.height + factor - 1) / factor;
    return w * hh;
}
}  // namespace

long long decodeMemoryBytes(const PictureHeader& header) {
    const long long pixels = static_cast<long long>(header.width) * header.height;
    if (pixels <= 0 || pixels > kMaxPixels) return kFixedBytes;  // refused before decoding
    return kFixedBytes +
           static_cast<long long>(fullSizeBytesPerPixel(header) * static_cast<double>(pixels)) +
           kReducedBytesPerPixel * reducedPixels(header);
}

long long largestDecodeMemoryBytes() {
    long long most = 0;
    for (const PictureFormat format :
         {PictureFormat::Jpeg, PictureFormat::Png, PictureFormat::Gif, PictureFormat::Bmp,
          PictureFormat::Webp, PictureFormat::Tiff, PictureFormat::Heif}) {
        PictureHeader h;
        h.format = format;
        h.width = 10'000;
        h.height = static_cast<int>(kMaxPixels / h.width);
        h.wholeJpegSamplesPerPixel = 3;  // colour at 4:4:4, progressive
        most = std::max(most, decodeMemoryBytes(h));
    }
    return most;
}

}  // namespace qbt::picture
