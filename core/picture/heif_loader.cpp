#include "heif_loader.h"

#include "byte_file.h"
#include "picture_header.h"

#include <libheif/heif.h>

#include <memory>
#include <vector>

namespace qbt::picture {

namespace {
HeifPicture refused(const char* code, std::string message) {
    HeifPicture p;
    p.code = code;
    p.message = std::move(message);
    return p;
}

struct FreeContext {
    void operator()(heif_context* c) const { heif_context_free(c); }
};
struct ReleaseHandle {
    void operator()(heif_image_handle* h) const { heif_image_handle_release(h); }
};
struct ReleaseImage {
    void operator()(heif_image* i) const { heif_image_release(i); }
};
struct FreeOptions {
    void operator()(heif_decoding_options* o) const { heif_decoding_options_free(o); }
};
struct Box {
    std::uint64_t start = 0, end = 0;  // the box's contents, after its header
    std::uint32_t type = 0;
};
constexpr std::uint32_t fourcc(const char (&t)[5]) {
    return (std::uint32_t(std::uint8_t(t[0])) << 24) | (std::uint32_t(std::uint8_t(t[1])) << 16) |
           (std::uint32_t(std::uint8_t(t[2])) << 8) | std::uint32_t(std::uint8_t(t[3]));
}

// The boxes between start and end (32-bit and 64-bit sizes); stops at the first that does not fit.
std::vector<Box> boxesIn(detail::ByteFile& f, std::uint64_t start, std::uint64_t end) {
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

const Box* findBox(const std::vector<Box>& boxes, std::uint32_t type) {
    for (const Box& b : boxes)
        if (b.type == type) return &b;
    return nullptr;
}
}  // namespace

std::vector<HeifTransform> readHeifTransforms(const std::string& path) {
    detail::ByteFile f(path);
    if (!f.isOpen()) return {};
    const std::vector<Box> top = boxesIn(f, 0, f.size());
    const Box* meta = findBox(top, fourcc("meta"));
    if (!meta) return {};
    const std::vector<Box> inMeta = boxesIn(f, meta->start + 4, meta->end);  // full box
    const Box* pitm = findBox(inMeta, fourcc("pitm"));
    const Box* iprp = findBox(inMeta, fourcc("iprp"));
    if (!pitm || !iprp) return {};
    std::uint32_t primary = 0;
    const int pitmVersion = f.byteAt(pitm->start);
    if (pitmVersion == 0 ? !f.u16be(pitm->start + 4, primary) : !f.u32be(pitm->start + 4, primary))
        return {};
    const std::vector<Box> inIprp = boxesIn(f, iprp->start, iprp->end);
    const Box* ipco = findBox(inIprp, fourcc("ipco"));
    if (!ipco) return {};
    const std::vector<Box> properties = boxesIn(f, ipco->start, ipco->end);
    std::vector<HeifTransform> transforms;
    for (const Box& ipma : inIprp) {
        if (ipma.type != fourcc("ipma")) continue;
        const int version = f.byteAt(ipma.start);
        const int flags = f.byteAt(ipma.start + 3);
        std::uint32_t entries = 0;
        if (version < 0 || flags < 0 || !f.u32be(ipma.start + 4, entries)) return {};
        std::uint64_t pos = ipma.start + 8;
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
                    index &= 0x7FFF;
                    pos += 2;
                } else {
                    const int v = f.byteAt(pos++);
                    if (v < 0) return {};
                    index = static_cast<std::uint32_t>(v & 0x7F);
                }
                if (item != primary || index == 0 || index > properties.size()) continue;
                const Box& p = properties[index - 1];
                const int value = f.byteAt(p.start);
                if (value < 0) continue;
                if (p.type == fourcc("irot")) transforms.push_back({false, value & 3});
                if (p.type == fourcc("imir")) transforms.push_back({true, value & 1});
            }
        }
    }
    return transforms;
}

HeifPicture loadHeifPrimary(const std::string& source) {
    const std::unique_ptr<heif_context, FreeContext> context(heif_context_alloc());
    if (!context) return refused("unreadable", "cannot start the HEIF reader");
    // One core per worker, as for every other format.
    heif_context_set_max_decoding_threads(context.get(), 0);
    heif_error error = heif_context_read_from_file(context.get(), source.c_str(), nullptr);
    if (error.code != heif_error_Ok) return refused("unreadable", error.message);

    heif_image_handle* raw = nullptr;
    error = heif_context_get_primary_image_handle(context.get(), &raw);
    const std::unique_ptr<heif_image_handle, ReleaseHandle> handle(raw);
    if (error.code != heif_error_Ok) return refused("unreadable", error.message);
    const long long width = heif_image_handle_get_width(handle.get());
    const long long height = heif_image_handle_get_height(handle.get());
    if (width <= 0 || height <= 0) return refused("damaged", "HEIF image without a size");
    if (width * height > kMaxPixels)
        return refused("toolarge", std::to_string(width) + " x " + std::to_string(height) +
                                       " pixels is above the limit");

    const std::unique_ptr<heif_decoding_options, FreeOptions> options(
        heif_decoding_options_alloc());
    options->convert_hdr_to_8bit = 1;  // 10-bit photos come as 8 bits per channel
    // libheif's own transforms are left out: they are applied below, as the file says.
    options->ignore_transformations = 1;
    heif_image* decoded = nullptr;
    error = heif_decode_image(handle.get(), &decoded, heif_colorspace_RGB,
                              heif_chroma_interleaved_RGBA, options.get());
    const std::unique_ptr<heif_image, ReleaseImage> image(decoded);
    if (error.code != heif_error_Ok || !image) {
        // No decoder for this compression (AVIF without its plugin), or a transform libheif
        // cannot apply: not a photo we can take.
        if (error.code == heif_error_Unsupported_feature)
            return refused("unsupported", error.message);
        return refused("unreadable", error.message);
    }
    const int w = heif_image_get_width(image.get(), heif_channel_interleaved);
    const int h = heif_image_get_height(image.get(), heif_channel_interleaved);
    int stride = 0;
    const uint8_t* plane =
        heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
    if (!plane || w <= 0 || h <= 0 ||
        heif_image_get_bits_per_pixel(image.get(), heif_channel_interleaved) != 32)
        return refused("unreadable", "HEIF image without pixels");

    FIBITMAP* dib =
        FreeImage_Allocate(w, h, 32, FI_RGBA_RED_MASK, FI_RGBA_GREEN_MASK, FI_RGBA_BLUE_MASK);
    if (!dib) return refused("unreadable", "cannot allocate the picture");
    for (int y = 0; y < h; ++y) {
        const uint8_t* in = plane + static_cast<std::ptrdiff_t>(y) * stride;
        BYTE* out = FreeImage_GetScanLine(dib, h - 1 - y);  // FreeImage keeps rows bottom-up
        for (int x = 0; x < w; ++x, in += 4, out += 4) {
            out[FI_RGBA_RED] = in[0];
            out[FI_RGBA_GREEN] = in[1];
            out[FI_RGBA_BLUE] = in[2];
            out[FI_RGBA_ALPHA] = in[3];
        }
    }
    for (const HeifTransform& t : readHeifTransforms(source)) {
        if (t.mirror) {
            if (t.value == 0 ? !FreeImage_FlipVertical(dib) : !FreeImage_FlipHorizontal(dib)) {
                FreeImage_Unload(dib);
                return refused("unreadable", "cannot mirror the picture");
            }
        } else if (t.value != 0) {
            FIBITMAP* turned = FreeImage_Rotate(dib, 90.0 * t.value);  // anticlockwise
            FreeImage_Unload(dib);
            if (!turned) return refused("unreadable", "cannot turn the picture");
            dib = turned;
        }
    }
    // An ICC profile of its own (Display P3 on recent phones) goes with the picture (after the
    // turns, which make new bitmaps).
    const size_t iccSize = heif_image_handle_get_raw_color_profile_size(handle.get());
    if (iccSize > 0 && iccSize < (1u << 24)) {
        std::vector<uint8_t> icc(iccSize);
        if (heif_image_handle_get_raw_color_profile(handle.get(), icc.data()).code == heif_error_Ok)
            FreeImage_CreateICCProfile(dib, icc.data(), static_cast<long>(icc.size()));
    }
    HeifPicture p;
    p.bitmap = dib;
    return p;
}

}  // namespace qbt::picture
