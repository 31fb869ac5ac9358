#pragma once
// What the share server makes of a request's path and of the files it may answer with: decoding,
// the checks a path must pass, opening a file inside a package without following any symbolic
// link, content types, byte ranges and HTTP dates. No sockets and no httplib here.

#include <sys/stat.h>

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace qbt::share {

// Percent-decodes text once; nothing when an escape is broken ("%4", "%zz").
std::optional<std::string> percentDecode(std::string_view text);

// A decoded path relative to a package's folder that may be looked up: not empty, no NUL, no
// backslash, no leading "/", no empty segment and no segment that begins with a dot ("." and
// ".." included).
bool isSafeRelativePath(std::string_view path);

// Compares a request's token with the real one in a time that does not depend on where they
// differ.
bool sameToken(std::string_view given, std::string_view token);

// 26 lowercase base32 characters (130 bits) from the operating system's random source; empty
// when the source fails.
std::string newToken();

// The Content-Type for a file name, by its extension.
std::string contentTypeFor(std::string_view fileName);

// An open file of a package, closed with the object.
class OpenFile {
  public:
    OpenFile() = default;
    explicit OpenFile(int fd, const struct stat& info) : fd_(fd), info_(info) {}
    ~OpenFile();
    OpenFile(OpenFile&& other) noexcept;
    OpenFile& operator=(OpenFile&& other) noexcept;
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;

    bool isOpen() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    const struct stat& info() const { return info_; }
    // Hands the descriptor over: the caller closes it.
    int release() { return std::exchange(fd_, -1); }

  private:
    int fd_ = -1;
    struct stat info_ {};
};

// A package's folder, held open so that each file is looked up from it.
OpenFile openFolder(const std::filesystem::path& root);

// Opens the regular file at relative (a safe relative path) inside folder without following a
// symbolic link anywhere on the way and without leaving the folder: in one step where the kernel
// can (openat2, resolving beneath the folder), else by openByWalk. Not open when that fails.
OpenFile openInside(const OpenFile& folder, std::string_view relative);
OpenFile openInside(const std::filesystem::path& root, std::string_view relative);

// The same one component at a time, each opened without following a link; a safe relative path
// has no ".." to climb out with. A descriptor, or -1.
int openByWalk(int folderFd, std::string_view relative);

// A byte range of a file, both ends included.
struct ByteRange {
    std::uint64_t first = 0;
    std::uint64_t last = 0;
};
enum class RangeAnswer { Whole, Part, Unsatisfiable };
// What a Range header asks of a file of size bytes: one range of bytes is served as a part (its
// end cut to the file), several ranges or a header that is not understood as the whole file.
RangeAnswer rangeOf(std::string_view header, std::uint64_t size, ByteRange& range);

// "Sun, 06 Nov 1994 08:49:37 GMT", and back (nothing for any other form).
std::string httpDate(std::time_t moment);
std::optional<std::time_t> parseHttpDate(std::string_view text);

// The entity tag of a file: its size and modification time.
std::string entityTag(const struct stat& info);
// True when an If-None-Match header names the tag (weak comparison) or is "*".
bool tagMatches(std::string_view ifNoneMatch, std::string_view tag);

}  // namespace qbt::share
