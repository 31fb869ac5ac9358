#pragma once

#include "page_geometry.h"

#include <FreeImage.h>

#include <cstdint>
#include <memory>

namespace qbt::picture {

// Shrinks a picture by a whole factor while its rows arrive: every factor × factor block is
// averaged, transparency composited onto black, so only the reduced picture is ever held (at
// most 6 bytes per reduced pixel). Rows may arrive in any order, and in parts (interlacing).
class BoxShrink {
  public:
    BoxShrink(int width, int height, int factor);
    bool valid() const { return sums_ != nullptr; }  // false: the memory was not there
    // Pixels of row y, 8-bit RGBA, at columns x0, x0 + step, x0 + 2 step, … (count of them).
    void addRow(int y, const std::uint8_t* rgba, int count, int x0 = 0, int step = 1);
    // The reduced picture, 24-bit; null when it cannot be allocated. The caller unloads it.
    FIBITMAP* finish() const;

  private:
    int width_, height_, factor_, outWidth_, outHeight_;
    std::unique_ptr<std::uint16_t[]> sums_;  // 16 × 16 × 255 fits
};

}  // namespace qbt::picture
