/*
 * Encodes mono float samples to an MP3 with LAME. It writes to path plus .part and renames over
 * path only after every write and the flush succeed. The unique_ptr deleters close the encoder and
 * the file on every return path. Samples go through in chunks of 8192, then the encoder's
 * remaining frames are flushed, and finally the LAME tag frame is written over the start of the
 * file.
 */
#include "mp3_file.h"

#include <lame/lame.h>

#include <cstdio>
#include <memory>

namespace qbt::voice {

namespace {
struct CloseLame {
    void operator()(lame_global_flags* f) const { lame_close(f); }
};
struct CloseFile {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
}  // namespace

bool writeMp3(const std::vector<float>& samples, int rate, const std::string& path,
              std::string& error) {
    const std::unique_ptr<lame_global_flags, CloseLame> lame(lame_init());
    if (!lame) {
        error = "cannot start the MP3 encoder";
        return false;
    }
    lame_set_in_samplerate(lame.get(), rate);
    lame_set_num_channels(lame.get(), 1);
    lame_set_mode(lame.get(), MONO);
    // Speech in mono: variable bit rate of good quality, about 60 to 90 kbit/s.
    lame_set_VBR(lame.get(), vbr_default);
    lame_set_VBR_quality(lame.get(), 4);
    lame_set_bWriteVbrTag(lame.get(), 1);
    if (lame_init_params(lame.get()) < 0) {
        error = "the MP3 encoder refuses the sample rate";
        return false;
    }
    const std::string partial = path + ".part";
    std::unique_ptr<std::FILE, CloseFile> file(std::fopen(partial.c_str(), "wb"));
    if (!file) {
        error = "cannot write " + partial;
        return false;
    }
    constexpr int kChunk = 8192;
    // LAME's stated worst case for n samples is 1.25 * n + 7200 bytes. The buffer is sized for one
    // chunk and reused for the flush and the tag.
    std::vector<unsigned char> buffer(static_cast<std::size_t>(1.25 * kChunk + 7200));
    bool ok = true;
    for (std::size_t at = 0; ok && at < samples.size(); at += kChunk) {
        // Every chunk is 8192 samples except possibly the last, which takes what remains.
        const int n = static_cast<int>(std::min<std::size_t>(kChunk, samples.size() - at));
        const int bytes =
            lame_encode_buffer_ieee_float(lame.get(), samples.data() + at, samples.data() + at, n,
                                          buffer.data(), static_cast<int>(buffer.size()));
        ok = bytes >= 0 && std::fwrite(buffer.data(), 1, static_cast<std::size_t>(bytes),
                                       file.get()) == static_cast<std::size_t>(bytes);
    }
    if (ok) {
        const int bytes =
            lame_encode_flush(lame.get(), buffer.data(), static_cast<int>(buffer.size()));
        ok = bytes >= 0 && std::fwrite(buffer.data(), 1, static_cast<std::size_t>(bytes),
                                       file.get()) == static_cast<std::size_t>(bytes);
    }
    if (ok) {
        // The tag frame, now that the length is known, over the place LAME kept for it.
        const std::size_t tag = lame_get_lametag_frame(lame.get(), buffer.data(), buffer.size());
        // A tag size of zero leaves the file as it is. Otherwise the file is rewound, because LAME
        // kept the first frame for the tag.
        ok = tag == 0 || (std::fseek(file.get(), 0, SEEK_SET) == 0 &&
                          std::fwrite(buffer.data(), 1, tag, file.get()) == tag);
    }
    ok = ok && std::fflush(file.get()) == 0;
    // Closing here flushes and releases the .part file before it is renamed.
    file.reset();
    if (!ok || std::rename(partial.c_str(), path.c_str()) != 0) {
        // On any failure the .part file is removed and any existing file at path is left
        // untouched.
        std::remove(partial.c_str());
        error = "cannot write " + path;
        return false;
    }
    return true;
}

}  // namespace qbt::voice
