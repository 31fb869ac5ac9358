/*
 * Finds an embedded ICC profile, either from the one FreeImage attached to the bitmap or by
 * scanning the chunks of a PNG or WebP file. It then converts a 24-bit bitmap in place to sRGB
 * with LittleCMS. File scanning goes through ByteFile's bounded reads and is capped at 10000
 * chunks and kMaxProfile bytes.
 */
#include "colour.h"

#include "byte_file.h"

#include <lcms2.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>

namespace qbt::picture {

// Copies the profile bytes out of the bitmap; empty when no profile is attached.
std::vector<unsigned char> attachedProfile(FIBITMAP* dib) {
    const FIICCPROFILE* icc = FreeImage_GetICCProfile(dib);
    if (!icc || !icc->data || icc->size == 0) return {};
    const auto* bytes = static_cast<const unsigned char*>(icc->data);
    return {bytes, bytes + icc->size};
}

namespace {
// A 4 MiB cap, applied both to the chunk read from the file and to the decompressed profile.
constexpr std::size_t kMaxProfile = 4u << 20;

std::vector<unsigned char> pngProfile(detail::ByteFile& f) {
    // Chunks start after the 8-byte PNG signature. Each has a 4-byte big-endian length, a 4-byte
    // type, its data and a 4-byte CRC, so the next chunk starts at pos + 12 + length.
    std::uint64_t pos = 8;
    for (int chunks = 0; chunks < 10000; ++chunks) {
        std::uint32_t length = 0;
        unsigned char type[4];
        if (!f.u32be(pos, length) || !f.read(pos + 4, type, 4)) return {};
        // The search ends at the image data or the file's end, since a PNG places iCCP before
        // IDAT.
        if (std::memcmp(type, "IDAT", 4) == 0 || std::memcmp(type, "IEND", 4) == 0) return {};
        if (std::memcmp(type, "iCCP", 4) == 0) {
            if (length > kMaxProfile) return {};
            std::vector<unsigned char> data(length);
            if (!f.read(pos + 8, data.data(), data.size())) return {};
            // name (1-79 bytes), NUL, compression method 0, zlib data
            const auto nul = std::find(data.begin(), data.end(), 0);
            // Requires a NUL, compression method 0 after it, and at least one byte of compressed
            // data.
            if (nul == data.end() || data.end() - nul < 3 || nul[1] != 0) return {};
            std::vector<unsigned char> profile(kMaxProfile);
            uLongf size = static_cast<uLongf>(profile.size());
            const auto* compressed = &*(nul + 2);
            // A profile that decompresses to more than the 4 MiB buffer makes uncompress fail, and
            // nothing is returned.
            if (uncompress(profile.data(), &size, compressed,
                           static_cast<uLong>(data.end() - (nul + 2))) != Z_OK)
                return {};
            profile.resize(size);
            return profile;
        }
        pos += 12ull + length;
    }
    return {};
}

std::vector<unsigned char> webpProfile(detail::ByteFile& f) {
    // Skips the 12-byte RIFF header; each chunk then has a 4-byte type, a 4-byte little-endian
    // length and its data.
    std::uint64_t pos = 12;
    for (int chunks = 0; chunks < 10000; ++chunks) {
        std::uint32_t length = 0;
        unsigned char type[4];
        if (!f.read(pos, type, 4) || !f.u32le(pos + 4, length)) return {};
        if (std::memcmp(type, "ICCP", 4) == 0) {
            if (length > kMaxProfile) return {};
            std::vector<unsigned char> profile(length);
            if (!f.read(pos + 8, profile.data(), profile.size())) return {};
            return profile;
        }
        // A length of 5 advances 8 + 5 + 1 = 14 bytes.
        pos += 8ull + length + (length & 1);  // chunks are padded to even sizes
    }
    return {};
}
}  // namespace

std::vector<unsigned char> fileProfile(const std::string& path, PictureFormat format) {
    // Other formats return empty without opening the file.
    if (format != PictureFormat::Png && format != PictureFormat::Webp) return {};
    detail::ByteFile f(path);
    if (!f.isOpen()) return {};
    return format == PictureFormat::Png ? pngProfile(f) : webpProfile(f);
}

void convertToSrgb(FIBITMAP* dib24, const std::vector<unsigned char>& profile) {
    // Only 24-bit bitmaps are converted; anything else is left as it is.
    if (profile.empty() || !dib24 || FreeImage_GetBPP(dib24) != 24) return;
    static std::once_flag quiet;
    std::call_once(quiet, [] { cmsSetLogErrorHandler(nullptr); });  // a bad profile is ignored

    struct CloseProfile {
        void operator()(void* p) const { cmsCloseProfile(p); }
    };
    const std::unique_ptr<void, CloseProfile> source(
        cmsOpenProfileFromMem(profile.data(), static_cast<cmsUInt32Number>(profile.size())));
    // A profile that is not RGB is skipped, because the transform works on three-channel pixels.
    if (!source || cmsGetColorSpace(source.get()) != cmsSigRgbData) return;
    char description[256] = {};
    cmsGetProfileInfoASCII(source.get(), cmsInfoDescription, "en", "US", description,
                           sizeof description);
    // Most photos say sRGB: nothing to convert, and no time spent on it.
    if (std::strstr(description, "sRGB")) return;
    const std::unique_ptr<void, CloseProfile> srgb(cmsCreate_sRGBProfile());
    // FreeImage keeps 24-bit pixels as blue, green, red on little-endian machines.
    const cmsUInt32Number layout = FI_RGBA_RED == 2 ? TYPE_BGR_8 : TYPE_RGB_8;
    struct DeleteTransform {
        void operator()(void* t) const { cmsDeleteTransform(t); }
    };
    const std::unique_ptr<void, DeleteTransform> transform(
        cmsCreateTransform(source.get(), layout, srgb.get(), layout, INTENT_PERCEPTUAL, 0));
    // If no transform can be built, the pixels are left untouched.
    if (!transform) return;
    const unsigned width = FreeImage_GetWidth(dib24), height = FreeImage_GetHeight(dib24);
    for (unsigned y = 0; y < height; ++y) {
        BYTE* line = FreeImage_GetScanLine(dib24, static_cast<int>(y));
        cmsDoTransform(transform.get(), line, line, width);
    }
}

}  // namespace qbt::picture
