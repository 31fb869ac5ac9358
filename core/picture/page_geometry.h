#pragma once

// Where a picture goes on its page. Plain C++ so that the picture worker can share it.
namespace qbt::picture {

inline constexpr int kPageWidth = 2048;
inline constexpr int kPageHeight = 1500;
inline constexpr int kThumbLongSide = 120;
inline constexpr int kPageQuality = 95;
inline constexpr int kThumbQuality = 70;

struct PageGeometry {
    float scale = 1;      // min(2048 / w, 1500 / h), single precision
    bool scaled = false;  // false: the picture fits and is copied unchanged, never enlarged
    int longSide = 0;     // the longer side asked of the scaled copy (0 when not scaled)
    int copyWidth = 0;
    int copyHeight = 0;
    int left = 0;
    int top = 0;
};

// w × h is the picture's size as it is to be seen (orientation already applied).
PageGeometry pageGeometry(int w, int h);

// The size a picture gets when its longer side becomes longSide, proportions kept, the way the
// image library's thumbnail function computes it (never enlarged).
void thumbnailSize(int w, int h, int longSide, int& outWidth, int& outHeight);

// The whole factor by which a width × height picture can be shrunk while it is read and still
// give at least the pixels its copy on the page needs, whichever way round it turns out to be
// (1 to 16; the last step to the exact size is a bilinear rescale).
int shrinkFactor(int width, int height);

}  // namespace qbt::picture
