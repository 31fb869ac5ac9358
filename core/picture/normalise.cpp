#include "normalise.h"

#include "box_shrink.h"
#include "colour.h"
#include "heif_loader.h"
#include "page_geometry.h"
#include "picture_checks.h"
#include "picture_header.h"
#include "png_loader.h"

#include <FreeImage.h>
#include <tiffio.h>

#include <cstdarg>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

namespace qbt::picture {

namespace {

// The library reports problems only through this callback; each picture reads its own.
thread_local std::string t_messages;

void collectMessage(FREE_IMAGE_FORMAT, const char* message) {
    if (!message || t_messages.size() > 1000) return;
    if (!t_messages.empty()) t_messages += "; ";
    t_messages += message;
}

// libtiff's messages go where FreeImage's go.
void collectTiffMessage(const char*, const char* format, va_list args) {
    if (t_messages.size() > 1000) return;
    char text[256];
    std::vsnprintf(text, sizeof text, format, args);
    if (!t_messages.empty()) t_messages += "; ";
    t_messages += text;
}

void setUpLibrary() {
    static std::once_flag once;
    std::call_once(once, [] {
        FreeImage_SetOutputMessage(collectMessage);
        TIFFSetErrorHandler(collectTiffMessage);
        TIFFSetWarningHandler(nullptr);
        // The other loaders are never needed and only widen what a hostile file can reach.
        for (int i = 0; i < FreeImage_GetFIFCount(); ++i) {
            const auto fif = static_cast<FREE_IMAGE_FORMAT>(i);
            // TIFF is read by libtiff itself; the plugin stays enabled for the type check only.
            FreeImage_SetPluginEnabled(fif, fif == FIF_JPEG || fif == FIF_PNG || fif == FIF_GIF ||
                                                fif == FIF_BMP || fif == FIF_WEBP ||
                                                fif == FIF_TIFF);
        }
    });
}

struct Unload {
    void operator()(FIBITMAP* dib) const { FreeImage_Unload(dib); }
};
using Bitmap = std::unique_ptr<FIBITMAP, Unload>;

NormaliseResult failure(const char* code, std::string message) {
    NormaliseResult r;
    r.code = code;
    r.message = std::move(message);
    return r;
}

std::string lowered(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

FREE_IMAGE_FORMAT libraryFormat(PictureFormat format) {
    switch (format) {
        case PictureFormat::Jpeg:
            return FIF_JPEG;
        case PictureFormat::Png:
            return FIF_PNG;
        case PictureFormat::Gif:
            return FIF_GIF;
        case PictureFormat::Bmp:
            return FIF_BMP;
        case PictureFormat::Webp:
            return FIF_WEBP;
        case PictureFormat::Tiff:
            return FIF_TIFF;
        case PictureFormat::Heif:  // read by libheif
        case PictureFormat::Unknown:
            break;
    }
    return FIF_UNKNOWN;
}

// The longer side of the copy on the page, whichever way round the picture turns out to be:
// the JPEG decoder may then decode at 1/2, 1/4 or 1/8 and still deliver enough pixels.
int decodeLongSide(int w, int h) {
    const PageGeometry a = pageGeometry(w, h), b = pageGeometry(h, w);
    return std::max({a.copyWidth, a.copyHeight, b.copyWidth, b.copyHeight});
}

std::uint32_t u32le(const std::vector<BYTE>& b, std::size_t at) {
    return at + 4 > b.size() ? 0
                             : static_cast<std::uint32_t>(b[at] | (b[at + 1] << 8) |
                                                          (b[at + 2] << 16) | (b[at + 3] << 24));
}

void putU32le(std::vector<BYTE>& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b[at + static_cast<std::size_t>(i)] = static_cast<BYTE>(v >> (8 * i));
}

// The same bitmap with the plain 40-byte information header instead of a version 4 or 5 one
// (108 or 124 bytes, as ImageMagick and GIMP write), which the library refuses: the colour masks
// of a bit-field bitmap stay right after it, the palette follows, then the pixels.
bool withPlainHeader(std::vector<BYTE>& bytes) {
    const std::uint32_t headerSize = u32le(bytes, 14), dataOffset = u32le(bytes, 10);
    if (headerSize != 108 && headerSize != 124) return true;  // nothing to mend
    if (bytes.size() < 14 + headerSize || dataOffset > bytes.size()) return false;
    const unsigned bpp = bytes[28] | (bytes[29] << 8);
    const std::uint32_t compression = u32le(bytes, 30);
    const bool masks = compression == 3;  // BI_BITFIELDS: red, green, blue masks
    std::size_t colours = 0;
    if (bpp <= 8) {
        colours = u32le(bytes, 46);
        if (colours == 0 || colours > (1u << bpp)) colours = std::size_t{1} << bpp;
    }
    const std::size_t paletteAt = 14 + headerSize;
    if (paletteAt + 4 * colours > dataOffset) return false;
    std::vector<BYTE> mended(bytes.begin(), bytes.begin() + 14 + 40);
    if (masks) mended.insert(mended.end(), bytes.begin() + 54, bytes.begin() + 66);
    mended.insert(mended.end(), bytes.begin() + static_cast<std::ptrdiff_t>(paletteAt),
                  bytes.begin() + static_cast<std::ptrdiff_t>(paletteAt + 4 * colours));
    const auto newOffset = static_cast<std::uint32_t>(mended.size());
    mended.insert(mended.end(), bytes.begin() + dataOffset, bytes.end());
    putU32le(mended, 14, 40);
    putU32le(mended, 46, static_cast<std::uint32_t>(colours));
    putU32le(mended, 10, newOffset);
    putU32le(mended, 2, static_cast<std::uint32_t>(mended.size()));
    bytes.swap(mended);
    return true;
}

// A bitmap the library would refuse as it is, loaded from a mended copy: a version 4 or 5 header
// made plain (see above), and an RLE8 bitmap whose last row ends with end-of-line before
// end-of-bitmap made to end with end-of-bitmap (offset of that end-of-line; -1 when none).
FIBITMAP* loadMendedBmp(const std::string& source, long long rle8EndOfLine) {
    std::ifstream in(source, std::ios::binary);
    std::vector<BYTE> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (rle8EndOfLine >= 0) {
        if (static_cast<std::size_t>(rle8EndOfLine) + 1 >= bytes.size()) return nullptr;
        bytes[static_cast<std::size_t>(rle8EndOfLine) + 1] = 1;
    }
    if (bytes.size() < 54 || !withPlainHeader(bytes)) return nullptr;
    FIMEMORY* memory = FreeImage_OpenMemory(bytes.data(), static_cast<DWORD>(bytes.size()));
    if (!memory) return nullptr;
    FIBITMAP* dib = FreeImage_LoadFromMemory(FIF_BMP, memory, 0);
    FreeImage_CloseMemory(memory);
    return dib;
}

// The first page of a TIFF through libtiff's RGBA interface, which reads every photometric kind,
// bit depth and orientation (FreeImage's TIFF loader refuses 2-bit palettes and ignores the
// orientation), shrunk from its raster (BoxShrink) and composited onto black.
ReducedPicture loadTiffFirstPage(const std::string& source) {
    struct Close {
        void operator()(TIFF* tif) const { TIFFClose(tif); }
    };
    ReducedPicture result;
    const std::unique_ptr<TIFF, Close> tif(TIFFOpen(source.c_str(), "r"));
    if (!tif) return result;
    std::uint32_t w = 0, h = 0;
    if (!TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &w) ||
        !TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &h) || w == 0 || h == 0 ||
        static_cast<long long>(w) * h > kMaxPixels)
        return result;
    const std::size_t count = static_cast<std::size_t>(w) * h;
    const std::unique_ptr<std::uint32_t[]> raster(new (std::nothrow) std::uint32_t[count]);
    if (!raster) return result;
    // Stops at the first damaged strip.
    if (!TIFFReadRGBAImageOriented(tif.get(), w, h, raster.get(), ORIENTATION_TOPLEFT, 1))
        return result;
    const int width = static_cast<int>(w), height = static_cast<int>(h);
    BoxShrink shrink(width, height, shrinkFactor(width, height));
    std::vector<std::uint8_t> row(static_cast<std::size_t>(w) * 4);
    if (!shrink.valid()) return result;
    for (int y = 0; y < height; ++y) {
        const std::uint32_t* in = raster.get() + static_cast<std::size_t>(y) * w;
        for (std::size_t x = 0; x < w; ++x) {  // R, G, B, A from the lowest byte up
            row[4 * x] = static_cast<std::uint8_t>(TIFFGetR(in[x]));
            row[4 * x + 1] = static_cast<std::uint8_t>(TIFFGetG(in[x]));
            row[4 * x + 2] = static_cast<std::uint8_t>(TIFFGetB(in[x]));
            row[4 * x + 3] = static_cast<std::uint8_t>(TIFFGetA(in[x]));
        }
        shrink.addRow(y, row.data(), width);
    }
    result.bitmap = shrink.finish();
    if (!result.bitmap) return result;
    std::uint32_t iccSize = 0;
    void* icc = nullptr;
    if (TIFFGetField(tif.get(), TIFFTAG_ICCPROFILE, &iccSize, &icc) && icc && iccSize > 0)
        FreeImage_CreateICCProfile(result.bitmap, icc, static_cast<long>(iccSize));
    result.width = width;
    result.height = height;
    return result;
}

// A JPEG decoded from a copy without its broken Exif segment, then turned as its orientation
// says (FreeImage would trust that Exif block, so it may not see it).
FIBITMAP* loadJpegWithoutExif(const std::string& source, const DataCheck& check, int flags) {
    std::ifstream in(source, std::ios::binary);
    std::vector<BYTE> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto start = static_cast<std::size_t>(check.brokenExifStart);
    const auto length = static_cast<std::size_t>(check.brokenExifLength);
    if (start > bytes.size() || length > bytes.size() - start) return nullptr;
    bytes.erase(bytes.begin() + static_cast<std::ptrdiff_t>(start),
                bytes.begin() + static_cast<std::ptrdiff_t>(start + length));
    FIMEMORY* memory = FreeImage_OpenMemory(bytes.data(), static_cast<DWORD>(bytes.size()));
    if (!memory) return nullptr;
    Bitmap dib(FreeImage_LoadFromMemory(FIF_JPEG, memory, flags));
    FreeImage_CloseMemory(memory);
    if (!dib) return nullptr;
    const int o = check.orientation;
    if (o == 2 || o == 5 || o == 7) FreeImage_FlipHorizontal(dib.get());
    if (o == 4) FreeImage_FlipVertical(dib.get());
    // FreeImage turns anticlockwise.
    const double angle = o == 3 ? 180 : (o == 5 || o == 8) ? 90 : (o == 6 || o == 7) ? 270 : 0;
    if (angle != 0) {
        const std::vector<unsigned char> profile = attachedProfile(dib.get());
        dib.reset(FreeImage_Rotate(dib.get(), angle));
        if (dib && !profile.empty())  // the turned copy keeps the colours' profile
            FreeImage_CreateICCProfile(dib.get(), const_cast<unsigned char*>(profile.data()),
                                       static_cast<long>(profile.size()));
    }
    return dib.release();
}

// Old 32-bit bitmaps leave the fourth byte of every pixel at 0: unused, not transparent.
bool alphaAllZero(FIBITMAP* dib) {
    const unsigned w = FreeImage_GetWidth(dib), h = FreeImage_GetHeight(dib);
    for (unsigned y = 0; y < h; ++y) {
        const BYTE* line = FreeImage_GetScanLine(dib, static_cast<int>(y));
        for (unsigned x = 0; x < w; ++x)
            if (line[4 * x + FI_RGBA_ALPHA] != 0) return false;
    }
    return true;
}

Bitmap ontoBlack(FIBITMAP* dib32) {
    RGBQUAD black = {0, 0, 0, 0};
    return Bitmap(FreeImage_Composite(dib32, FALSE, &black, nullptr));
}

// A 24-bit copy of any picture the four loaders deliver, transparency composited onto black,
// palettes and greys turned into their colours. Null when the library cannot convert it.
Bitmap opaque24(FIBITMAP* dib, bool zeroAlphaIsUnused) {
    switch (FreeImage_GetImageType(dib)) {
        case FIT_BITMAP:
            break;
        case FIT_RGB16:
            return Bitmap(FreeImage_ConvertTo24Bits(dib));
        case FIT_RGBA16: {
            Bitmap dib32(FreeImage_ConvertTo32Bits(dib));
            return dib32 ? ontoBlack(dib32.get()) : nullptr;
        }
        case FIT_UINT16: {  // 16-bit grey: the high byte, like any viewer shows it
            Bitmap grey(FreeImage_ConvertTo8Bits(dib));
            return grey ? Bitmap(FreeImage_ConvertTo24Bits(grey.get())) : nullptr;
        }
        default: {
            Bitmap standard(FreeImage_ConvertToStandardType(dib, TRUE));
            if (!standard || FreeImage_GetImageType(standard.get()) != FIT_BITMAP) return nullptr;
            return opaque24(standard.get(), false);
        }
    }
    const unsigned bpp = FreeImage_GetBPP(dib);
    bool alpha =
        FreeImage_IsTransparent(dib) && (bpp == 32 || FreeImage_GetTransparencyCount(dib) > 0);
    if (alpha && bpp == 32 && zeroAlphaIsUnused && alphaAllZero(dib)) alpha = false;
    if (!alpha) return Bitmap(FreeImage_ConvertTo24Bits(dib));
    if (bpp == 32) return ontoBlack(dib);
    Bitmap dib32(FreeImage_ConvertTo32Bits(dib));
    return dib32 ? ontoBlack(dib32.get()) : nullptr;
}

std::string libraryMessage(const char* fallback) {
    return t_messages.empty() ? std::string(fallback) : t_messages;
}

}  // namespace

NormaliseResult CreateThumb(const std::string& source, const std::string& pagePath,
                            const std::string& thumbPath) {
    setUpLibrary();

    const PictureHeader header = readPictureHeader(source);
    if (!header.opened) return failure("unreadable", "cannot open the file");
    if (header.format == PictureFormat::Unknown)
        return failure("unsupported", "not a JPEG, PNG, GIF, BMP, WebP, TIFF or HEIF picture");
    const bool heif = header.format == PictureFormat::Heif;
    if (header.width == 0 || header.height == 0)
        return failure("damaged", std::string(formatName(header.format)) + " header is malformed");
    if (static_cast<long long>(header.width) * header.height > kMaxPixels)
        return failure("toolarge", std::to_string(header.width) + " x " +
                                       std::to_string(header.height) +
                                       " pixels is above the limit");
    const DataCheck check = checkPictureData(source, header.format);
    if (!check.intact) return failure("damaged", check.problem);

    const FREE_IMAGE_FORMAT fif = libraryFormat(header.format);
    if (!heif && FreeImage_GetFileType(source.c_str(), 0) != fif)
        return failure("unsupported", std::string("the decoder does not take it for a ") +
                                          formatName(header.format) + " picture");

    t_messages.clear();
    Bitmap picture;
    NormaliseResult result;
    // PNG, TIFF and HEIF come reduced already (BoxShrink); their own size is told apart.
    int ownWidth = 0, ownHeight = 0;
    if (heif) {
        HeifPicture read = loadHeifPrimary(source);
        if (!read.bitmap) return failure(read.code.c_str(), read.message);
        picture.reset(read.bitmap);
        ownWidth = read.width;
        ownHeight = read.height;
    } else if (fif == FIF_PNG || fif == FIF_TIFF) {
        const ReducedPicture read =
            fif == FIF_PNG ? loadPngReduced(source) : loadTiffFirstPage(source);
        if (!read.bitmap)
            return failure("unreadable", read.message.empty()
                                             ? libraryMessage("the decoder could not read it")
                                             : read.message);
        picture.reset(read.bitmap);
        ownWidth = read.width;
        ownHeight = read.height;
    } else if (fif == FIF_JPEG) {
        const int flags =
            JPEG_ACCURATE | JPEG_EXIFROTATE | (decodeLongSide(header.width, header.height) << 16);
        if (check.brokenExifStart >= 0)
            picture.reset(loadJpegWithoutExif(source, check, flags));
        else
            picture.reset(FreeImage_Load(fif, source.c_str(), flags));
        // A JPEG cut short still decodes, the missing part flat grey; only this warning tells.
        if (lowered(t_messages).find("premature end") != std::string::npos)
            return failure("damaged", "JPEG data ends early");
    } else if (fif == FIF_BMP && (check.bmpVersionHeader || check.rle8EndOfLineAfterLastRow >= 0)) {
        picture.reset(loadMendedBmp(source, check.rle8EndOfLineAfterLastRow));
    } else {
        // A GIF's first frame.
        picture.reset(FreeImage_Load(fif, source.c_str(), 0));
    }
    if (!picture) return failure("unreadable", libraryMessage("the decoder could not read it"));
    // Taken now: the conversions below make new bitmaps.
    std::vector<unsigned char> profile = attachedProfile(picture.get());
    if (profile.empty()) profile = fileProfile(source, header.format);

    result.decodedWidth = static_cast<int>(FreeImage_GetWidth(picture.get()));
    result.decodedHeight = static_cast<int>(FreeImage_GetHeight(picture.get()));
    if (result.decodedWidth <= 0 || result.decodedHeight <= 0)
        return failure("unreadable", "the decoder delivered an empty picture");
    // JPEGs may come smaller than they are, and turned: their size is the header's, swapped
    // when the Exif orientation turned the picture. GIF and BMP come at their own size.
    result.width = ownWidth > 0 ? ownWidth : result.decodedWidth;
    result.height = ownHeight > 0 ? ownHeight : result.decodedHeight;
    if (fif == FIF_JPEG) {
        result.width = header.width;
        result.height = header.height;
        const bool turned =
            (result.decodedWidth > result.decodedHeight && header.width < header.height) ||
            (result.decodedWidth < result.decodedHeight && header.width > header.height);
        if (turned) std::swap(result.width, result.height);
    }
    const PageGeometry g = pageGeometry(result.width, result.height);

    // 24 bits before anything else: a canvas at the picture's own depth shows palette indices
    // as grey, loses 1-, 4- and 16-bit pictures and lets hidden colours through transparency.
    const bool is24 = FreeImage_GetImageType(picture.get()) == FIT_BITMAP &&
                      FreeImage_GetBPP(picture.get()) == 24;
    if (!is24) {
        picture = opaque24(picture.get(), fif == FIF_BMP);
        if (!picture) return failure("unreadable", "cannot convert the picture to 24 bits");
    }
    if (result.decodedWidth != g.copyWidth || result.decodedHeight != g.copyHeight) {
        picture.reset(FreeImage_Rescale(picture.get(), g.copyWidth, g.copyHeight, FILTER_BILINEAR));
        if (!picture) return failure("unreadable", "cannot scale the picture");
    }
    // At the size it has on the page, which is never more than the page.
    convertToSrgb(picture.get(), profile);

    Bitmap canvas(FreeImage_Allocate(kPageWidth, kPageHeight, 24));  // all zero: black
    if (!canvas) return failure("unreadable", "cannot allocate the page");
    // Alpha 256 is the exact copy; 255 blends, darkening every channel by one, and is slow.
    if (!FreeImage_Paste(canvas.get(), picture.get(), g.left, g.top, 256))
        return failure("unreadable", "cannot place the picture on its page");
    picture.reset();

    t_messages.clear();
    if (!FreeImage_Save(FIF_JPEG, canvas.get(), pagePath.c_str(), kPageQuality)) {
        std::remove(pagePath.c_str());
        return failure("writefailed", libraryMessage("cannot write the page picture"));
    }
    Bitmap thumb(FreeImage_MakeThumbnail(canvas.get(), kThumbLongSide, TRUE));
    if (!thumb || !FreeImage_Save(FIF_JPEG, thumb.get(), thumbPath.c_str(), kThumbQuality)) {
        std::remove(pagePath.c_str());
        std::remove(thumbPath.c_str());
        return failure("writefailed", libraryMessage("cannot write the thumbnail"));
    }
    result.ok = true;
    return result;
}

}  // namespace qbt::picture
