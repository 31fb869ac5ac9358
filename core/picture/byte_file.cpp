/*
 * Reads a file through one 64 KiB window, refilling it at the requested offset whenever a read
 * falls outside it. The size is measured once on opening, and every read is checked against it.
 * The integer helpers assemble their values from bytes in little- or big-endian order.
 */
#include "byte_file.h"

#include <algorithm>
#include <cstring>

namespace qbt::picture::detail {

// When opening or measuring fails, file_ is left null, so isOpen() is false and every read fails.
ByteFile::ByteFile(const std::string& path) : window_(64 * 1024) {
    // Paths are UTF-8; the C library takes them as they are on this platform.
    file_ = std::fopen(path.c_str(), "rb");
    if (!file_) return;
    if (std::fseek(file_, 0, SEEK_END) != 0) {
        std::fclose(file_);
        file_ = nullptr;
        return;
    }
    const long end = std::ftell(file_);
    if (end < 0) {  // a folder, or something that cannot seek
        std::fclose(file_);
        file_ = nullptr;
        return;
    }
    size_ = static_cast<std::uint64_t>(end);
}

ByteFile::~ByteFile() {
    if (file_) std::fclose(file_);
}

// The window is emptied first, so a failed refill never leaves stale bytes counted as present.
bool ByteFile::fill(std::uint64_t offset) {
    windowLength_ = 0;
    windowStart_ = offset;
    if (offset >= size_) return false;
    if (std::fseek(file_, static_cast<long>(offset), SEEK_SET) != 0) return false;
    windowLength_ = std::fread(window_.data(), 1, window_.size(), file_);
    return windowLength_ > 0;
}

bool ByteFile::read(std::uint64_t offset, void* dst, std::size_t n) {
    // Written as n > size_ - offset so offset + n cannot overflow; offset ≤ size_ is checked
    // first, so the subtraction cannot wrap. With size 100, offset 98 and n 4, the read fails
    // because 4 > 2.
    if (!file_ || offset > size_ || n > size_ - offset) return false;
    auto* out = static_cast<unsigned char*>(dst);
    while (n > 0) {
        // The window is refilled only when the current offset lies outside it, so nearby small
        // reads are served from memory.
        if (offset < windowStart_ || offset >= windowStart_ + windowLength_) {
            if (!fill(offset)) return false;
        }
        const std::size_t at = static_cast<std::size_t>(offset - windowStart_);
        // Copies at most what remains in the window; the loop refills the window and continues
        // past its end.
        const std::size_t take = std::min(n, windowLength_ - at);
        std::memcpy(out, window_.data() + at, take);
        out += take;
        offset += take;
        n -= take;
    }
    return true;
}

int ByteFile::byteAt(std::uint64_t offset) {
    unsigned char b = 0;
    // -1 stays distinct from a byte value of 255.
    return read(offset, &b, 1) ? b : -1;
}

bool ByteFile::u16le(std::uint64_t offset, std::uint32_t& v) {
    unsigned char b[2];
    if (!read(offset, b, 2)) return false;
    v = b[0] | (b[1] << 8);
    return true;
}

bool ByteFile::u32le(std::uint64_t offset, std::uint32_t& v) {
    unsigned char b[4];
    if (!read(offset, b, 4)) return false;
    // The top byte is widened before shifting by 24, because shifting an int holding 255 by 24
    // would overflow a signed int.
    v = b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
    return true;
}

bool ByteFile::u16be(std::uint64_t offset, std::uint32_t& v) {
    unsigned char b[2];
    if (!read(offset, b, 2)) return false;
    v = (b[0] << 8) | b[1];
    return true;
}

bool ByteFile::u32be(std::uint64_t offset, std::uint32_t& v) {
    unsigned char b[4];
    if (!read(offset, b, 4)) return false;
    // The top byte is widened before shifting by 24, as in u32le.
    v = (static_cast<std::uint32_t>(b[0]) << 24) | (b[1] << 16) | (b[2] << 8) | b[3];
    return true;
}

}  // namespace qbt::picture::detail
