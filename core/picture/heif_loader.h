#pragma once

#include <FreeImage.h>

#include <string>
#include <vector>

namespace qbt::picture {

struct HeifPicture {
    FIBITMAP* bitmap = nullptr;  // 32-bit, transparency in the fourth byte; the caller unloads it
    std::string code;            // when there is no bitmap: unsupported, toolarge or unreadable
    std::string message;
};

// The rotations (irot, quarter turns anticlockwise) and mirrorings (imir, 0: about the vertical
// axis, 1: about the horizontal one) of the primary item, in the order they apply; read with
// bounded reads. Empty when there are none or the boxes cannot be read.
struct HeifTransform {
    bool mirror = false;
    int value = 0;  // quarter turns, or the mirror's axis
};
std::vector<HeifTransform> readHeifTransforms(const std::string& path);

// The primary image of a HEIF file (HEIC from phones, AVIF where libheif has a decoder), upright:
// the container's rotations and mirrorings (irot, imir) are applied once, by this loader (libheif
// 1.15 mirrors about the wrong axis and not at all above 8 bits); an Exif orientation inside the
// file is not applied again. Its size is checked against the limit before decoding.
HeifPicture loadHeifPrimary(const std::string& source);

}  // namespace qbt::picture
