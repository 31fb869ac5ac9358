/*
 * Decodes a PNG through libpng one row at a time and feeds each row into a BoxShrink, so only the
 * reduced copy is ever held. loadPngReduced opens the file and creates the libpng structs, which
 * PngReader destroys on every return. It then calls readHeader and readRows, each of which sets
 * its own setjmp point, so that a libpng error jumps back only into a frame that holds no C++
 * objects. The error pointer is result.message, so a message from libpng takes the place of the
 * generic ones. The header transforms turn every colour type and bit depth into 8-bit RGBA rows of
 * width × 4 bytes.
 */
#include "png_loader.h"

#include "box_shrink.h"
#include "picture_header.h"

#include <png.h>

#include <cstdio>
#include <memory>
#include <vector>

namespace qbt::picture {

namespace {

// libpng calls this on a fatal error with the error pointer given at creation, which is
// result.message. A message replaces the stored text only while that text is under 500 characters;
// control then jumps back to the active setjmp point.
void pngError(png_structp png, png_const_charp message) {
    auto* text = static_cast<std::string*>(png_get_error_ptr(png));
    if (text && message && text->size() < 500) *text = message;
    png_longjmp(png, 1);
}

// Warnings are dropped; decoding goes on.
void pngWarning(png_structp, png_const_charp) {}

struct PngReader {
    png_structp png = nullptr;
    png_infop info = nullptr;
    // Info is passed only when it was created, so a failed png_create_info_struct still frees the
    // read struct.
    ~PngReader() { png_destroy_read_struct(&png, info ? &info : nullptr, nullptr); }
};

struct CloseFile {
    // Deleter for the unique_ptr, so the file is closed on every return path, the error paths
    // included.
    void operator()(std::FILE* f) const { std::fclose(f); }
};

// The header and the shrink's size: kept apart from the rows because libpng reports errors by
// jumping back to these functions, past every destructor.
bool readHeader(png_structp png, png_infop info, std::FILE* file, png_uint_32& width,
                png_uint_32& height, bool& interlaced) {
    // setjmp returns nonzero when pngError jumps here; the header then counts as unreadable.
    if (setjmp(png_jmpbuf(png))) return false;
    png_init_io(png, file);
    png_read_info(png, info);
    int depth = 0, colour = 0, interlace = 0;
    png_get_IHDR(png, info, &width, &height, &depth, &colour, &interlace, nullptr, nullptr);
    // The product is taken in long long because two 32-bit sizes can overflow; e.g. 20000 × 10000
    // = 200,000,000 is refused before any row memory exists.
    if (width == 0 || height == 0 || static_cast<long long>(width) * height > kMaxPixels)
        return false;
    png_set_expand(png);  // palettes, low-depth greys and tRNS become 8-bit samples with alpha
    // 16-bit samples keep only their high byte.
    png_set_strip_16(png);
    png_set_gray_to_rgb(png);
    // RGB rows gain an opaque alpha byte after each pixel; rows that already carry alpha keep it.
    png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
    // No interlace handling: each pass's rows go straight into the shrink, so no full picture.
    interlaced = interlace != PNG_INTERLACE_NONE;
    png_read_update_info(png, info);
    // Confirms that the transforms produced 4 bytes per pixel, which the row buffer and addRow
    // rely on; e.g. width 1000 gives 4000 bytes.
    return png_get_rowbytes(png, info) == static_cast<png_size_t>(width) * 4;
}

bool readRows(png_structp png, png_uint_32 width, png_uint_32 height, bool interlaced,
              png_bytep row, BoxShrink* shrink) {
    // The setjmp point in readHeader died when that function returned, so this function sets a
    // fresh one.
    if (setjmp(png_jmpbuf(png))) return false;
    const int passes = interlaced ? 7 : 1;
    for (int pass = 0; pass < passes; ++pass) {
        // Adam7 passes cover sparse grids; e.g. height 10 in pass 0 covers rows 0 and 8, so 2
        // rows.
        const png_uint_32 rows = interlaced ? PNG_PASS_ROWS(height, pass) : height;
        const png_uint_32 cols = interlaced ? PNG_PASS_COLS(width, pass) : width;
        if (rows == 0 || cols == 0) continue;  // libpng skips empty passes too
        // x0 and step place each pass pixel in the full-width row; in pass 0 that is column 0 and
        // then every 8th column.
        const int x0 = interlaced ? static_cast<int>(PNG_PASS_START_COL(pass)) : 0;
        const int step = interlaced ? 1 << PNG_PASS_COL_SHIFT(pass) : 1;
        for (png_uint_32 r = 0; r < rows; ++r) {
            png_read_row(png, row, nullptr);
            // Maps the pass row to the picture row; e.g. pass 0, r = 1 gives row 8.
            const png_uint_32 y = interlaced ? PNG_ROW_FROM_PASS_ROW(r, pass) : r;
            shrink->addRow(static_cast<int>(y), row, static_cast<int>(cols), x0, step);
        }
    }
    return true;
}

}  // namespace

ReducedPicture loadPngReduced(const std::string& source) {
    ReducedPicture result;
    const std::unique_ptr<std::FILE, CloseFile> file(std::fopen(source.c_str(), "rb"));
    if (!file) {
        result.message = "cannot open the file";
        return result;
    }
    PngReader reader;
    reader.png =
        png_create_read_struct(PNG_LIBPNG_VER_STRING, &result.message, pngError, pngWarning);
    if (reader.png) reader.info = png_create_info_struct(reader.png);
    if (!reader.png || !reader.info) {
        result.message = "cannot start the PNG reader";
        return result;
    }
    png_uint_32 width = 0, height = 0;
    bool interlaced = false;
    if (!readHeader(reader.png, reader.info, file.get(), width, height, interlaced)) {
        // A message set by pngError is kept; the generic text is used only when libpng gave none.
        if (result.message.empty()) result.message = "PNG header is malformed";
        return result;
    }
    // Each side is at least 1 and their product is at most kMaxPixels, so both fit in int.
    const int w = static_cast<int>(width), h = static_cast<int>(height);
    BoxShrink shrink(w, h, shrinkFactor(w, h));
    std::vector<png_byte> row;
    // A failed allocation leaves the row empty, and it is then reported as an allocation failure
    // rather than thrown.
    try {
        row.resize(static_cast<std::size_t>(width) * 4);
    } catch (const std::bad_alloc&) {
    }
    if (!shrink.valid() || row.empty()) {
        result.message = "cannot allocate the picture";
        return result;
    }
    if (!readRows(reader.png, width, height, interlaced, row.data(), &shrink)) {
        if (result.message.empty()) result.message = "PNG data is damaged";
        return result;
    }
    // The caller owns the bitmap; a null result from finish is reported as an allocation failure.
    result.bitmap = shrink.finish();
    result.width = w;
    result.height = h;
    if (!result.bitmap) result.message = "cannot allocate the picture";
    return result;
}

}  // namespace qbt::picture
