#pragma once

#include <string>
#include <vector>

namespace qbt::voice {

// Writes mono samples in [-1, 1] as an MP3 file (LAME, variable bit rate, with the tag frame
// that tells players its exact length), whole or not at all (a temporary name, then renamed).
// False with a reason in English when it cannot.
bool writeMp3(const std::vector<float>& samples, int rate, const std::string& path,
              std::string& error);

}  // namespace qbt::voice
