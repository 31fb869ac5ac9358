/*
 * Helpers shared by the picture tests. Byte builders assemble hand-made file data, and a per-case
 * temporary folder keeps the outputs of parallel test processes apart. Written reopens an output
 * file through FreeImage so its pixels can be sampled from the top-left. It converts any other
 * depth to 24 bits so every sampling path is the same, while still reporting the depth found in
 * the file.
 */
#pragma once

#include <FreeImage.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

namespace qbt::picture::test {

using Bytes = std::vector<unsigned char>;

// Appends the parts in the order given; cat({le16(1), le32(2)}) yields the six bytes 01 00 02 00
// 00 00.
inline Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}
// Low byte first, keeping only the low 16 bits: le16(0x1234) gives 34 12.
inline Bytes le16(unsigned v) {
    return {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8)};
}
inline Bytes le32(unsigned v) {
    return {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8),
            static_cast<unsigned char>(v >> 16), static_cast<unsigned char>(v >> 24)};
}

// Joins the corpus folder and the name with a slash; whether the file exists is not checked.
inline std::string corpusFile(const std::string& name) {
    return std::string(QBT_PICTURE_CORPUS) + '/' + name;
}

// A folder of its own for one test case: ctest runs the cases in parallel processes.
class TempFolder {
  public:
    TempFolder() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "qbt-picture-XXXXXX").string();
        // mkdtemp fills in the six X's in place, which is why the pattern is a mutable string; on
        // failure the case is marked failed and path_ keeps the unfilled pattern.
        if (!mkdtemp(pattern.data())) ADD_FAILURE() << "cannot make a temporary folder";
        path_ = pattern;
    }
    ~TempFolder() {
        // Errors are ignored so that removal inside the destructor never throws.
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + '/' + name; }

  private:
    std::string path_;
};

inline void writeBytes(const std::string& path, const std::vector<unsigned char>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

inline std::vector<unsigned char> readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Rgb {
    int r = 0, g = 0, b = 0;
};

inline std::ostream& operator<<(std::ostream& os, const Rgb& c) {
    return os << '(' << c.r << ',' << c.g << ',' << c.b << ')';
}

// Every channel must differ by at most tolerance: (100,100,100) and (130,60,100) are similar at 40
// but not at 30.
inline bool similar(const Rgb& a, const Rgb& b, int tolerance) {
    return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance &&
           std::abs(a.b - b.b) <= tolerance;
}

// A written JPEG opened to look at its pixels; x and y counted from the top-left corner.
class Written {
  public:
    explicit Written(const std::string& path)
        : dib_(FreeImage_Load(FreeImage_GetFileType(path.c_str(), 0), path.c_str(), 0)) {
        if (dib_) bits_ = static_cast<int>(FreeImage_GetBPP(dib_));
        // A failed load leaves dib_ null and bits_ 0; otherwise bits_ keeps the depth as loaded,
        // before any conversion.
        if (dib_ && bits_ != 24) {  // pixel colours are read from 24 bits
            FIBITMAP* colour = FreeImage_ConvertTo24Bits(dib_);
            FreeImage_Unload(dib_);
            dib_ = colour;
        }
    }
    ~Written() {
        if (dib_) FreeImage_Unload(dib_);
    }
    Written(const Written&) = delete;
    Written& operator=(const Written&) = delete;

    bool loaded() const { return dib_ != nullptr; }
    int width() const { return static_cast<int>(FreeImage_GetWidth(dib_)); }
    int height() const { return static_cast<int>(FreeImage_GetHeight(dib_)); }
    int bitsPerPixel() const { return bits_; }  // as written
    // FreeImage stores rows bottom-up, so y is flipped: with height 1500, y 0 reads row 1499. x
    // and y must lie inside the picture.
    Rgb at(int x, int y) const {
        RGBQUAD q{};
        FreeImage_GetPixelColor(dib_, static_cast<unsigned>(x),
                                static_cast<unsigned>(height() - 1 - y), &q);
        return {q.rgbRed, q.rgbGreen, q.rgbBlue};
    }

  private:
    FIBITMAP* dib_;
    int bits_ = 0;
};

}  // namespace qbt::picture::test
