/*
 * Works out where a picture lands on the 2048 × 1500 page. pageGeometry picks a single-precision
 * scale that fits both sides and keeps pictures that already fit at their own size; otherwise it
 * rounds the scaled longer side and gets the copy's size from thumbnailSize, then centres the
 * copy. shrinkFactor runs pageGeometry for both orientations to bound how far a picture may be
 * shrunk while it is read.
 */
#include "page_geometry.h"

#include <algorithm>
#include <cmath>

namespace qbt::picture {

namespace {
// Nearest whole number, halves to even.
int roundHalfEven(double v) {
    // std::nearbyint follows the current rounding mode, so halves go to even only while the
    // default mode is in force.
    return static_cast<int>(std::nearbyint(v));
}
}  // namespace

void thumbnailSize(int w, int h, int longSide, int& outWidth, int& outHeight) {
    if (w < longSide && h < longSide) {
        outWidth = w;
        outHeight = h;
        return;
    }
    // A square picture takes the else branch, where the height becomes longSide and the width
    // rounds to the same value.
    if (w > h) {
        outWidth = longSide;
        outHeight = static_cast<int>(std::lround(h * (static_cast<double>(longSide) / w)));
    } else {
        outHeight = longSide;
        outWidth = static_cast<int>(std::lround(w * (static_cast<double>(longSide) / h)));
    }
}

PageGeometry pageGeometry(int w, int h) {
    PageGeometry g;
    if (w <= 0 || h <= 0) return g;
    const float aspect = static_cast<float>(w) / static_cast<float>(h);
    g.scale = std::min(static_cast<float>(kPageWidth) / static_cast<float>(w),
                       static_cast<float>(kPageHeight) / static_cast<float>(h));
    if (g.scale >= 1) {
        g.copyWidth = w;
        g.copyHeight = h;
    } else {
        g.scaled = true;
        g.longSide =
            roundHalfEven(static_cast<float>(g.scale * static_cast<float>(aspect >= 1 ? w : h)));
        thumbnailSize(w, h, g.longSide, g.copyWidth, g.copyHeight);
    }
    // Example: 4000 × 3000 gets scale min(0.512, 0.5) = 0.5, long side 2000, copy 2000 × 1500,
    // left 24, top 0.
    g.left = roundHalfEven((kPageWidth - g.copyWidth) / 2.0);
    g.top = roundHalfEven((kPageHeight - g.copyHeight) / 2.0);
    return g;
}

int shrinkFactor(int width, int height) {
    if (width <= 0 || height <= 0) return 1;
    const PageGeometry upright = pageGeometry(width, height), turned = pageGeometry(height, width);
    const int needWidth = std::max({upright.copyWidth, turned.copyHeight, 1});
    const int needHeight = std::max({upright.copyHeight, turned.copyWidth, 1});
    // Example: 8000 × 6000 needs 2000 × 1500 upright and 1125 × 1500 turned, so 2000 × 1500 in
    // all, and min(8000 / 2000, 6000 / 1500) gives 4.
    return std::clamp(std::min(width / needWidth, height / needHeight), 1, 16);
}

}  // namespace qbt::picture
