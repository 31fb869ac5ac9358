/*
 * Decodes the primary image of a HEIF file into a reduced, upright 24-bit FreeImage bitmap, or
 * returns a refusal with a code and a message. loadHeifPrimary opens the container and checks the
 * size against kMaxPixels before decoding. It decodes to interleaved RGBA with libheif's own
 * transforms switched off, then feeds every row into a BoxShrink. The rotations and mirrorings
 * that readHeifTransforms finds are applied to the shrunk bitmap in file order, and the raw colour
 * profile is attached last. The libheif objects sit in unique_ptrs with their deleters, so every
 * early return frees them.
 */
#include "heif_loader.h"

#include "box_shrink.h"
#include "byte_file.h"
#include "picture_header.h"
#include "picture_layout.h"

#include <libheif/heif.h>

#include <memory>
#include <utility>
#include <vector>

namespace qbt::picture {

namespace {
// Only code and message are set; the bitmap stays null, which is how the caller tells a refusal
// from a picture.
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
}  // namespace

std::vector<HeifTransform> readHeifTransforms(const std::string& path) {
    detail::ByteFile f(path);
    if (!f.isOpen()) return {};
    std::vector<HeifTransform> transforms;
    for (const detail::Box& p : detail::heifPrimaryProperties(f)) {
        // The first byte of the property's payload; a negative value means it could not be read,
        // and that property is skipped. irot keeps the low two bits (0 to 3 quarter turns) and
        // imir keeps the low bit (the axis).
        const int value = f.byteAt(p.start);
        if (value < 0) continue;
        if (p.type == detail::fourcc("irot")) transforms.push_back({false, value & 3});
        if (p.type == detail::fourcc("imir")) transforms.push_back({true, value & 1});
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
    // The handle is wrapped before the error check, so it is released whichever way the call went.
    const std::unique_ptr<heif_image_handle, ReleaseHandle> handle(raw);
    if (error.code != heif_error_Ok) return refused("unreadable", error.message);
    const long long width = heif_image_handle_get_width(handle.get());
    const long long height = heif_image_handle_get_height(handle.get());
    if (width <= 0 || height <= 0) return refused("damaged", "HEIF image without a size");
    // The product is in long long, so a claim of 100000 x 100000 gives 10^10 without overflowing.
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
    std::unique_ptr<heif_image, ReleaseImage> image(decoded);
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
    // Only 32 bits per pixel match the interleaved RGBA requested above; any other layout is
    // refused rather than misread.
    if (!plane || w <= 0 || h <= 0 ||
        heif_image_get_bits_per_pixel(image.get(), heif_channel_interleaved) != 32)
        return refused("unreadable", "HEIF image without pixels");

    // Shrunk straight from libheif's pixels: no second full-size copy, and the turns below
    // move only the reduced picture.
    BoxShrink shrink(w, h, shrinkFactor(w, h));
    if (!shrink.valid()) return refused("unreadable", "cannot allocate the picture");
    // Rows are found through the stride, which may exceed 4 * w. The ptrdiff_t cast keeps y *
    // stride from overflowing int.
    for (int y = 0; y < h; ++y)
        shrink.addRow(y, plane + static_cast<std::ptrdiff_t>(y) * stride, w);
    // The full-size decode is freed as soon as its rows are in the shrink, before the turns
    // allocate new bitmaps.
    image.reset();
    FIBITMAP* dib = shrink.finish();
    if (!dib) return refused("unreadable", "cannot allocate the picture");
    // These track the picture's own size, upright. For example, 4000 x 3000 with one quarter turn
    // ends as 3000 x 4000.
    int seenWidth = w, seenHeight = h;
    for (const HeifTransform& t : readHeifTransforms(source)) {
        if (t.mirror) {
            // An axis of 0 exchanges top and bottom, so it is a vertical flip. The bitmap is
            // unloaded on failure because the caller owns it only on success.
            if (t.value == 0 ? !FreeImage_FlipVertical(dib) : !FreeImage_FlipHorizontal(dib)) {
                FreeImage_Unload(dib);
                return refused("unreadable", "cannot mirror the picture");
            }
        } else if (t.value != 0) {
            // Rotate returns a new bitmap, so the old one is unloaded whether or not the turn
            // worked. Two quarter turns (180 degrees) keep the size unswapped.
            FIBITMAP* turned = FreeImage_Rotate(dib, 90.0 * t.value);  // anticlockwise
            FreeImage_Unload(dib);
            if (!turned) return refused("unreadable", "cannot turn the picture");
            dib = turned;
            if (t.value % 2 == 1) std::swap(seenWidth, seenHeight);
        }
    }
    // An ICC profile of its own (Display P3 on recent phones) goes with the picture (after the
    // turns, which make new bitmaps).
    const size_t iccSize = heif_image_handle_get_raw_color_profile_size(handle.get());
    // An empty profile, or one of 16 MB or more, is skipped. A failed read also leaves the picture
    // without a profile.
    if (iccSize > 0 && iccSize < (1u << 24)) {
        std::vector<uint8_t> icc(iccSize);
        if (heif_image_handle_get_raw_color_profile(handle.get(), icc.data()).code == heif_error_Ok)
            FreeImage_CreateICCProfile(dib, icc.data(), static_cast<long>(icc.size()));
    }
    // width and height are the full upright size, not the reduced bitmap's size.
    HeifPicture p;
    p.bitmap = dib;
    p.width = seenWidth;
    p.height = seenHeight;
    return p;
}

}  // namespace qbt::picture
