#pragma once

#include <cstddef>
#include <vector>

// The level of a page's voice: measured as EBU R128 does (ITU-R BS.1770 loudness with its
// gates), trimmed of the silence before and after, and brought to one loudness, so that pages
// recorded on different days sound alike. Mono samples in [-1, 1]; no Qt.
namespace qbt::voice {

inline constexpr double kTargetLoudness = -16;  // LUFS, as spoken word for phones and tablets
inline constexpr double kPeakCeiling = -1;      // dBFS

// Integrated loudness in LUFS; -70 or below for silence.
double integratedLoudness(const std::vector<float>& samples, int rate);

// The part that holds the voice: [first, end) in samples, a little room kept on either side;
// empty (first == end) when all of it is silence.
struct Span {
    std::size_t first = 0, end = 0;
    double voiceSeconds = 0;  // from the first sound to the last, without the room around
};
Span voicedSpan(const std::vector<float>& samples, int rate);

struct Prepared {
    std::vector<float> samples;
    double loudnessBefore = -70;  // LUFS of the voiced part as recorded
    double gainDb = 0;            // applied
    double seconds = 0;           // as kept
    double voiceSeconds = 0;      // of it the voice itself
};

// Trims the silence around the voice and brings it to the target loudness, never letting a
// peak above the ceiling (a voice with sharp peaks then stays a little quieter).
Prepared prepareVoice(const std::vector<float>& samples, int rate,
                      double targetLufs = kTargetLoudness);

}  // namespace qbt::voice
