#include "mp3_length.h"

#include <QFile>

#include <cmath>

namespace qbt {

namespace {

// A page is read aloud in minutes: anything far larger is not a voice of ours.
constexpr qint64 kLargestVoice = 64 << 20;

struct Frame {
    int version = 0;  // 3: MPEG 1, 2: MPEG 2, 0: MPEG 2.5
    int layer = 0;    // 1 to 3
    int rate = 0;     // samples a second
    int bytes = 0;
    int samples = 0;
    bool mono = false;
};

uint byteAt(QByteArrayView b, qsizetype i) {
    return static_cast<uchar>(b[i]);
}

uint bigEndian(QByteArrayView b, qsizetype i, int count) {
    uint v = 0;
    for (int k = 0; k < count; ++k) v = (v << 8) | byteAt(b, i + k);
    return v;
}

// The frame whose header starts at `at`, when the header is a valid one that fits the data.
std::optional<Frame> frameAt(QByteArrayView b, qsizetype at) {
    if (at < 0 || b.size() - at < 4 || byteAt(b, at) != 0xFF || (byteAt(b, at + 1) & 0xE0) != 0xE0)
        return std::nullopt;
    const uint h1 = byteAt(b, at + 1), h2 = byteAt(b, at + 2), h3 = byteAt(b, at + 3);
    const int version = static_cast<int>((h1 >> 3) & 3),
              layerBits = static_cast<int>((h1 >> 1) & 3);
    const int bitrateIndex = static_cast<int>(h2 >> 4), rateIndex = static_cast<int>((h2 >> 2) & 3);
    // Free format (bit rate 0) has no length in its header: not taken.
    if (version == 1 || layerBits == 0 || bitrateIndex == 0 || bitrateIndex == 15 || rateIndex == 3)
        return std::nullopt;
    static constexpr int kRates[3] = {44100, 48000, 32000};
    static constexpr short kKbps[2][3][15] = {
        {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
         {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
         {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}},
        {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
         {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
         {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}}};
    Frame f;
    f.version = version;
    f.layer = 4 - layerBits;
    f.rate = kRates[rateIndex] >> (version == 3 ? 0 : version == 2 ? 1 : 2);
    f.mono = (h3 >> 6) == 3;
    const int kbps = kKbps[version == 3 ? 0 : 1][f.layer - 1][bitrateIndex];
    const int padding = static_cast<int>((h2 >> 1) & 1);
    if (f.layer == 1) {
        f.samples = 384;
        f.bytes = (12000 * kbps / f.rate + padding) * 4;
    } else {
        f.samples = f.layer == 3 && version != 3 ? 576 : 1152;
        f.bytes = f.samples / 8 * 1000 * kbps / f.rate + padding;
    }
    return f;
}

// Where the audio starts: past any ID3v2 tags.
qsizetype pastTags(QByteArrayView b) {
    qsizetype at = 0;
    while (b.size() - at >= 10 && b.sliced(at, 3) == QByteArrayView("ID3")) {
        qsizetype size = 0;
        for (int k = 6; k < 10; ++k) {
            const uint v = byteAt(b, at + k);
            if (v & 0x80) return at;  // not a tag after all
            size = (size << 7) | v;
        }
        at += 10 + size + ((byteAt(b, at + 5) & 0x10) ? 10 : 0);
    }
    return at;
}

struct InfoTag {
    std::optional<qint64> frames;  // audio frames after the tag's own
    int delay = 0, padding = 0;    // samples the encoder added before and after the audio
};

// The Xing (variable) or Info (constant bit rate) tag a Layer III stream's first frame may be.
std::optional<InfoTag> infoTag(QByteArrayView b, qsizetype at, const Frame& f) {
    if (f.layer != 3) return std::nullopt;
    const qsizetype end = at + f.bytes;
    qsizetype p = at + 4 + (f.version == 3 ? (f.mono ? 17 : 32) : (f.mono ? 9 : 17));
    if (end > b.size() || p + 8 > end) return std::nullopt;
    const QByteArrayView id = b.sliced(p, 4);
    if (id != QByteArrayView("Xing") && id != QByteArrayView("Info")) return std::nullopt;
    const uint flags = bigEndian(b, p + 4, 4);
    p += 8;
    InfoTag tag;
    if (flags & 1) {
        if (p + 4 > end) return std::nullopt;
        tag.frames = bigEndian(b, p, 4);
        p += 4;
    }
    p += ((flags & 2) ? 4 : 0) + ((flags & 4) ? 100 : 0) + ((flags & 8) ? 4 : 0);
    // LAME's extension: the encoder's name, then the delay and padding in two 12-bit numbers.
    if (p + 24 <= end) {
        const QByteArrayView encoder = b.sliced(p, 4);
        if (encoder == QByteArrayView("LAME") || encoder == QByteArrayView("Lavc") ||
            encoder == QByteArrayView("Lavf")) {
            const uint v = bigEndian(b, p + 21, 3);
            tag.delay = static_cast<int>(v >> 12);
            tag.padding = static_cast<int>(v & 0xFFF);
        }
    }
    return tag;
}

}  // namespace

std::optional<qint64> mp3Milliseconds(QByteArrayView bytes) {
    qsizetype at = pastTags(bytes);
    const std::optional<Frame> first = frameAt(bytes, at);
    if (!first) return std::nullopt;
    const std::optional<InfoTag> tag = infoTag(bytes, at, *first);
    if (tag) at += first->bytes;
    // The frames that follow one another as the first one set them; whatever follows (an ID3v1
    // tag, a cut-off frame, junk) ends the audio.
    qint64 frames = 0;
    while (const std::optional<Frame> f = frameAt(bytes, at)) {
        if (f->version != first->version || f->layer != first->layer || f->rate != first->rate ||
            at + f->bytes > bytes.size())
            break;
        ++frames;
        at += f->bytes;
    }
    // Two frames in a row make a stream; one may be chance in any bytes.
    if (frames < (tag ? 1 : 2)) return std::nullopt;
    qint64 samples = 0;
    if (tag && tag->frames && *tag->frames <= frames) {
        samples = *tag->frames * first->samples - tag->delay - tag->padding;
    } else {
        // No count, or one the file falls short of: the frames there are, less the delay only.
        samples = frames * first->samples - (tag ? tag->delay : 0);
    }
    if (samples <= 0) return std::nullopt;
    return static_cast<qint64>(std::llround(static_cast<double>(samples) * 1000.0 / first->rate));
}

std::optional<qint64> mp3FileMilliseconds(const QString& file) {
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly) || f.size() > kLargestVoice) return std::nullopt;
    const QByteArray bytes = f.read(kLargestVoice);
    return mp3Milliseconds(bytes);
}

}  // namespace qbt
