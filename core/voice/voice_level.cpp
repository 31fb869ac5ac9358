/*
 * Measures loudness as ITU-R BS.1770 does, finds where the voice starts and ends, and scales a
 * recording to a target loudness. prepareVoice drives the path. voicedSpan picks the span from the
 * energies of 10 ms frames. integratedLoudness K-weights the samples with two cascaded Biquads,
 * averages 400 ms blocks taken every 100 ms and applies the absolute and relative gates. The gain
 * is then capped so the peak stays at or below kPeakCeiling.
 */
#include "voice_level.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace qbt::voice {

namespace {

// Transposed direct form II with a0 already divided out. z1 and z2 carry state between calls, so
// one instance must see one signal's samples in order.
struct Biquad {
    double b0, b1, b2, a1, a2;
    double z1 = 0, z2 = 0;
    double step(double x) {
        const double y = b0 * x + z1;
        z1 = b1 * x - a1 * y + z2;
        z2 = b2 * x - a2 * y;
        return y;
    }
};

// The K-weighting of BS.1770 at any sample rate: a high shelf (the head), then a high pass.
std::vector<double> kWeighted(const std::vector<float>& samples, int rate) {
    const double pi = std::numbers::pi;
    double f0 = 1681.974450955533, gain = 3.999843853973347, q = 0.7071752369554196;
    double k = std::tan(pi * f0 / rate);
    const double vh = std::pow(10.0, gain / 20), vb = std::pow(vh, 0.4996667741545416);
    double a0 = 1 + k / q + k * k;
    Biquad shelf{(vh + vb * k / q + k * k) / a0, 2 * (k * k - vh) / a0,
                 (vh - vb * k / q + k * k) / a0, 2 * (k * k - 1) / a0, (1 - k / q + k * k) / a0};
    f0 = 38.13547087602444;
    q = 0.5003270373238773;
    k = std::tan(pi * f0 / rate);
    a0 = 1 + k / q + k * k;
    Biquad highPass{1, -2, 1, 2 * (k * k - 1) / a0, (1 - k / q + k * k) / a0};
    std::vector<double> out(samples.size());
    // The shelf runs first and its output feeds the high pass, each sample in turn.
    for (std::size_t i = 0; i < samples.size(); ++i) out[i] = highPass.step(shelf.step(samples[i]));
    return out;
}

double toLufs(double meanSquare) {
    // The -0.691 offset comes from BS.1770. A zero mean square (silence) maps to -200, far below
    // either gate.
    return meanSquare > 0 ? -0.691 + 10 * std::log10(meanSquare) : -200;
}

}  // namespace

double integratedLoudness(const std::vector<float>& samples, int rate) {
    if (rate <= 0) return -200;
    const std::vector<double> weighted = kWeighted(samples, rate);
    // Blocks of 400 ms every 100 ms.
    const auto block = static_cast<std::size_t>(rate * 0.4),
               step = static_cast<std::size_t>(rate * 0.1);
    std::vector<double> blocks;
    // block > 0 guards very low rates. A signal shorter than one block yields no blocks and a
    // result of -200. For example, at 48000 Hz a block is 19200 samples and a step is 4800, so one
    // second gives 7 blocks, starting at 0 through 28800.
    for (std::size_t start = 0; block > 0 && start + block <= weighted.size(); start += step) {
        double sum = 0;
        for (std::size_t i = start; i < start + block; ++i) sum += weighted[i] * weighted[i];
        blocks.push_back(sum / static_cast<double>(block));
    }
    // The absolute gate at -70 LUFS, then the relative one 10 LU below what passed it.
    const auto gated = [&blocks](double threshold) {
        double sum = 0;
        int n = 0;
        for (double z : blocks) {
            // Each block is gated on its own loudness, but the mean squares are averaged, not the
            // LUFS values.
            if (toLufs(z) > threshold) {
                sum += z;
                ++n;
            }
        }
        return n > 0 ? sum / n : 0.0;
    };
    const double absolute = gated(-70);
    // No block above -70 LUFS means silence.
    if (absolute <= 0) return -200;
    return toLufs(gated(toLufs(absolute) - 10));
}

Span voicedSpan(const std::vector<float>& samples, int rate) {
    Span span;
    // rate / 100 samples per frame, at least 1 so a tiny or zero rate still advances. The last
    // frame may be shorter.
    const auto frame = static_cast<std::size_t>(std::max(1, rate / 100));  // 10 ms
    std::vector<double> levels;
    for (std::size_t start = 0; start < samples.size(); start += frame) {
        const std::size_t end = std::min(samples.size(), start + frame);
        double sum = 0;
        for (std::size_t i = start; i < end; ++i) sum += double(samples[i]) * samples[i];
        // The 1e-20 keeps log10 finite for digital silence, which then reads -200 dB.
        levels.push_back(10 * std::log10(sum / static_cast<double>(end - start) + 1e-20));
    }
    if (levels.empty()) return span;
    // Voice: within 45 dB of the loudest moment, and above -55 dBFS (the room's hiss).
    const double loudest = *std::max_element(levels.begin(), levels.end());
    // For example, a loudest frame at -10 dBFS gives a threshold of -55, and one at -5 gives -50.
    const double threshold = std::max(-55.0, loudest - 45);
    const auto first =
        std::find_if(levels.begin(), levels.end(), [threshold](double l) { return l > threshold; });
    if (first == levels.end()) return span;
    const auto last = std::find_if(levels.rbegin(), levels.rend(),
                                   [threshold](double l) { return l > threshold; });
    const auto firstFrame = static_cast<std::size_t>(first - levels.begin());
    // Converts the reverse iterator into the index of the last frame above the threshold.
    const auto lastFrame = levels.size() - 1 - static_cast<std::size_t>(last - levels.rbegin());
    // A breath before the first word, the fall of the last one after.
    const std::size_t before = static_cast<std::size_t>(rate) / 10,
                      after = static_cast<std::size_t>(rate) / 5;
    // Keeps 100 ms before the voice and 200 ms after it, clamped to the samples. For example, at
    // 48000 Hz a voice first heard in frame 30 (sample 14400) starts the span at 9600.
    span.first = firstFrame * frame > before ? firstFrame * frame - before : 0;
    span.end = std::min(samples.size(), (lastFrame + 1) * frame + after);
    // Counts whole frames from the first voiced frame to the last, without the room kept around
    // them.
    span.voiceSeconds = static_cast<double>((lastFrame + 1 - firstFrame) * frame) / rate;
    return span;
}

Prepared prepareVoice(const std::vector<float>& samples, int rate, double targetLufs) {
    Prepared p;
    const Span span = voicedSpan(samples, rate);
    // An all-silent input gives first == end, so samples stays empty and the loudness and gain
    // stay at their defaults.
    p.samples.assign(samples.begin() + static_cast<std::ptrdiff_t>(span.first),
                     samples.begin() + static_cast<std::ptrdiff_t>(span.end));
    p.seconds = rate > 0 ? static_cast<double>(p.samples.size()) / rate : 0;
    p.voiceSeconds = span.voiceSeconds;
    if (p.samples.empty()) return p;
    p.loudnessBefore = integratedLoudness(p.samples, rate);
    // Below -69 catches the -200 that integratedLoudness returns when no 400 ms block exists or
    // none passes -70 LUFS. The plain mean square then stands in, without K-weighting or gates.
    if (p.loudnessBefore < -69) {
        // Too short for a 400 ms block, or too quiet to measure: the level of its mean square.
        double sum = 0;
        for (float s : p.samples) sum += double(s) * s;
        p.loudnessBefore = toLufs(sum / static_cast<double>(p.samples.size()));
    }
    float peak = 0;
    for (float s : p.samples) peak = std::max(peak, std::abs(s));
    double gainDb = targetLufs - p.loudnessBefore;
    // Takes the smaller of the gain that reaches the target and the gain that puts the peak at the
    // ceiling. For example, -26 LUFS wants +10 dB, but a peak of 0.5 allows only about +5 dB, so
    // about 5 is used. The gain is negative for loud input.
    if (peak > 0) gainDb = std::min(gainDb, kPeakCeiling - 20 * std::log10(double(peak)));
    p.gainDb = gainDb;
    const auto gain = static_cast<float>(std::pow(10.0, gainDb / 20));
    for (float& s : p.samples) s *= gain;
    return p;
}

}  // namespace qbt::voice
