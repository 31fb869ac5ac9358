#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// Bounded reads of a file that may hold any bytes at all. Nothing read from the file is trusted:
// every read names its offset and length and fails past the end.
namespace qbt::picture::detail {

class ByteFile {
  public:
    explicit ByteFile(const std::string& path);
    ~ByteFile();
    ByteFile(const ByteFile&) = delete;
    ByteFile& operator=(const ByteFile&) = delete;

    bool isOpen() const { return file_ != nullptr; }
    std::uint64_t size() const { return size_; }

    // Exactly n bytes at offset, or false (nothing guaranteed in dst then).
    bool read(std::uint64_t offset, void* dst, std::size_t n);
    // One byte, or -1 past the end.
    int byteAt(std::uint64_t offset);
    bool u16le(std::uint64_t offset, std::uint32_t& v);
    bool u32le(std::uint64_t offset, std::uint32_t& v);
    bool u16be(std::uint64_t offset, std::uint32_t& v);
    bool u32be(std::uint64_t offset, std::uint32_t& v);

  private:
    bool fill(std::uint64_t offset);

    std::FILE* file_ = nullptr;
    std::uint64_t size_ = 0;
    std::vector<unsigned char> window_;
    std::uint64_t windowStart_ = 0;
    std::size_t windowLength_ = 0;
};

}  // namespace qbt::picture::detail
