#pragma once

#include <FreeImage.h>

#include <string>
#include <vector>

namespace qbt::picture {

struct HeifPicture {
    FIBITMAP* bitmap = nullptr;  // 24-bit, reduced (BoxShrink), upright; the caller unloads it
    int width = 0;               // the picture's own size, upright
    int height = 0;
    std::string code;  // when there is no bitmap: unsupported, toolarge or unreadable
    std::string message;
};

// The rotations (irot, quarter turns anticlockwise) and mirrorings (imir, 0: top and bottom
// exchanged, 1: left and right, as phones and libheif read it) of the primary item, in the order
// they apply; read with bounded reads. Empty when there are none or the boxes cannot be read.
struct HeifTransform {
    bool mirror = false;
    int value = 0;  // quarter turns, or the mirror's axis
};
std::vector<HeifTransform> readHeifTransforms(const std::string& path);

// The primary image of a HEIF file (HEIC from phones, AVIF where libheif has a decoder), upright:
// the container's rotations and mirrorings (irot, imir) are applied once, by this loader (libheif
// 1.15 mirrors only pictures decoded as 8-bit planes); an Exif orientation inside the file is not
// applied again. Its size is checked against the limit before decoding.
HeifPicture loadHeifPrimary(const std::string& source);

}  // namespace qbt::picture
