#pragma once

#include "picture_header.h"

#include <FreeImage.h>

#include <string>
#include <vector>

namespace qbt::picture {

// The ICC profile a loader attached to the picture (empty when none).
std::vector<unsigned char> attachedProfile(FIBITMAP* dib);

// The profile a PNG (iCCP) or WebP (ICCP) file carries, which FreeImage does not hand on; read
// with bounded reads, at most 4 MB. Empty for other formats and when there is none.
std::vector<unsigned char> fileProfile(const std::string& path, PictureFormat format);

// Brings a 24-bit picture from the colours of its profile to sRGB, in place, with Little CMS.
// Pictures without a profile are sRGB already; an sRGB profile, a profile of another colour
// space than RGB (a CMYK JPEG's, which the decoder has already turned into RGB) and a profile
// that cannot be read change nothing.
void convertToSrgb(FIBITMAP* dib24, const std::vector<unsigned char>& profile);

}  // namespace qbt::picture
