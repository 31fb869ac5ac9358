/*
 * Accumulates 16-bit red, green and blue sums for every output cell as input rows arrive, then
 * averages them into a FreeImage bitmap. The constructor sizes the output by rounding up, so a
 * partial block at the right or bottom edge still gets its own cell. addRow maps each column to
 * its cell, and finish divides each sum by that cell's actual pixel count.
 */
#include "box_shrink.h"

#include <algorithm>
#include <new>

namespace qbt::picture {

// The factor is clamped to 1 through 16 so a sum fits in 16 bits (16 × 16 × 255 = 65280). A width
// of 100 with factor 3 gives 34 output columns.
BoxShrink::BoxShrink(int width, int height, int factor)
    : width_(width),
      height_(height),
      factor_(std::clamp(factor, 1, 16)),
      outWidth_((width + factor_ - 1) / factor_),
      outHeight_((height + factor_ - 1) / factor_) {
    // Non-positive sizes leave sums_ null, so valid() is false and addRow and finish do nothing.
    if (width <= 0 || height <= 0) return;
    const auto n = static_cast<std::size_t>(outWidth_) * static_cast<std::size_t>(outHeight_) * 3;
    // nothrow new yields null instead of throwing when memory is short, and the () zero-fills
    // every sum.
    sums_.reset(new (std::nothrow) std::uint16_t[n]());
}

void BoxShrink::addRow(int y, const std::uint8_t* rgba, int count, int x0, int step) {
    if (!sums_ || y < 0 || y >= height_ || x0 < 0 || step < 1) return;
    std::uint16_t* row = sums_.get() + static_cast<std::size_t>(y / factor_) *
                                           static_cast<std::size_t>(outWidth_) * 3;
    // With x0 = 1, step 2 and factor 3, the columns visited are 1, 3, 5, …, landing in cells 0, 1,
    // 1, ….
    int x = x0, cell = x0 / factor_, inCell = x0 % factor_;
    for (int i = 0; i < count && x < width_; ++i, rgba += 4) {
        std::uint16_t* sum = row + 3 * static_cast<std::size_t>(cell);
        // Colour is weighted by alpha, i.e. composited onto black: red 200 at alpha 128 adds
        // (25600 + 127) / 255 = 100. A fully transparent pixel adds nothing but still counts in
        // finish's divisor.
        const unsigned a = rgba[3];
        if (a == 255) {
            sum[0] = static_cast<std::uint16_t>(sum[0] + rgba[0]);
            sum[1] = static_cast<std::uint16_t>(sum[1] + rgba[1]);
            sum[2] = static_cast<std::uint16_t>(sum[2] + rgba[2]);
        } else if (a != 0) {
            sum[0] = static_cast<std::uint16_t>(sum[0] + (rgba[0] * a + 127) / 255);
            sum[1] = static_cast<std::uint16_t>(sum[1] + (rgba[1] * a + 127) / 255);
            sum[2] = static_cast<std::uint16_t>(sum[2] + (rgba[2] * a + 127) / 255);
        }
        x += step;
        inCell += step;
        // A loop rather than a single subtraction, because step may be larger than the factor.
        while (inCell >= factor_) {
            inCell -= factor_;
            ++cell;
        }
    }
}

FIBITMAP* BoxShrink::finish() const {
    if (!sums_) return nullptr;
    FIBITMAP* dib = FreeImage_Allocate(outWidth_, outHeight_, 24);
    if (!dib) return nullptr;
    for (int cy = 0; cy < outHeight_; ++cy) {
        // Edge cells average only the pixels they really cover: a height of 100 with factor 3
        // gives the last cell row rows = min(3, 1) = 1.
        const int rows = std::min(factor_, height_ - cy * factor_);
        const std::uint16_t* sum =
            sums_.get() + static_cast<std::size_t>(cy) * static_cast<std::size_t>(outWidth_) * 3;
        BYTE* out = FreeImage_GetScanLine(dib, outHeight_ - 1 - cy);  // rows are kept bottom-up
        for (int cx = 0; cx < outWidth_; ++cx, sum += 3, out += 3) {
            const unsigned n =
                static_cast<unsigned>(rows * std::min(factor_, width_ - cx * factor_));
            // Adding n / 2 before dividing rounds to the nearest value.
            out[FI_RGBA_RED] = static_cast<BYTE>((sum[0] + n / 2) / n);
            out[FI_RGBA_GREEN] = static_cast<BYTE>((sum[1] + n / 2) / n);
            out[FI_RGBA_BLUE] = static_cast<BYTE>((sum[2] + n / 2) / n);
        }
    }
    return dib;
}

}  // namespace qbt::picture
