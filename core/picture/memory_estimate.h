#pragma once

#include "picture_header.h"

// What decoding a picture costs a worker in memory, estimated from its header alone, so that the
// import can share the machine's memory among its workers before any decoder runs.
namespace qbt::picture {

// Bytes a worker process may need at its peak for this picture, its own fixed part included.
long long decodeMemoryBytes(const PictureHeader& header);

// The most that any picture within the pixel limit can need (the costliest format at the limit):
// a budget larger than this is never needed.
long long largestDecodeMemoryBytes();

}  // namespace qbt::picture
