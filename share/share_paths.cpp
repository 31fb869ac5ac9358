/*
 * Helpers for serving files from a package folder by path text. openInside opens a path that
 * isSafeRelativePath accepts beneath an already open folder, with openat2 or, when the kernel
 * lacks it, a walk one folder at a time that follows no symbolic link, and keeps only regular
 * files. The stat of the open file supplies the size for rangeOf and the time for entityTag and
 * httpDate, which parseHttpDate reads back. newToken makes the token that main puts in the served
 * URL; sameToken compares one against it.
 */
#include "share_paths.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/random.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>

namespace qbt::share {

namespace fs = std::filesystem;

namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// At most 18 digits, so every value fits; from_chars takes no sign, and the end check refuses
// "12a".
bool readNumber(std::string_view text, std::uint64_t& value) {
    if (text.empty() || text.size() > 18) return false;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size();
}

constexpr std::array<const char*, 7> dayNames = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::array<const char*, 12> monthNames = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                    "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

}  // namespace

// "%41b" becomes "Ab"; a '%' without two hex digits after it, as in "a%4", gives nullopt. The
// result can hold any byte, '/' and NUL included.
std::optional<std::string> percentDecode(std::string_view text) {
    std::string decoded;
    decoded.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            decoded += text[i];
            continue;
        }
        if (i + 2 >= text.size()) return std::nullopt;
        const int high = hexValue(text[i + 1]);
        const int low = hexValue(text[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        decoded += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return decoded;
}

// Each segment must be non-empty and not start with '.', which refuses ".", "..", hidden names,
// "a//b" and a trailing '/'; "css/site.css" passes with 2 segments.
bool isSafeRelativePath(std::string_view path) {
    if (path.empty() || path.size() > 4096 || path.front() == '/' ||
        path.find('\0') != std::string_view::npos || path.find('\\') != std::string_view::npos)
        return false;
    std::size_t segments = 0;
    for (std::size_t at = 0; at <= path.size();) {
        const std::size_t end = std::min(path.find('/', at), path.size());
        const std::string_view segment = path.substr(at, end - at);
        if (segment.empty() || segment.front() == '.' || ++segments > 32) return false;
        at = end + 1;
    }
    return true;
}

// A length mismatch starts difference at 1 and missing bytes of given count as 0, so the loop
// always runs token.size() times.
bool sameToken(std::string_view given, std::string_view token) {
    // Every byte of the real token is looked at, whatever the given one is.
    unsigned difference = given.size() == token.size() ? 0 : 1;
    for (std::size_t i = 0; i < token.size(); ++i) {
        const unsigned char g = i < given.size() ? static_cast<unsigned char>(given[i]) : 0;
        difference |= g ^ static_cast<unsigned char>(token[i]);
    }
    return difference == 0;
}

// 17 random bytes (136 bits) become 26 base32 characters of 5 bits each, 130 bits in all; an empty
// string means the system gave no random bytes.
std::string newToken() {
    unsigned char bytes[17];
    std::size_t got = 0;
    while (got < sizeof bytes) {
        const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return {};
        got += static_cast<std::size_t>(n);
    }
    static constexpr char alphabet[] = "abcdefghijklmnopqrstuvwxyz234567";
    std::string token;
    unsigned buffer = 0;
    int bits = 0;
    std::size_t next = 0;
    // A byte is pulled whenever fewer than 5 bits are buffered; the 26th character pulls the 17th
    // byte, so next stays inside the array. Only the low bits are read, so bits shifted out of
    // buffer do no harm.
    while (token.size() < 26) {
        if (bits < 5) {
            buffer = (buffer << 8) | bytes[next++];
            bits += 8;
        }
        token += alphabet[(buffer >> (bits - 5)) & 31];
        bits -= 5;
    }
    std::memset(bytes, 0, sizeof bytes);
    return token;
}

// Only the last segment's extension after its last dot counts, lowercased: "img/Cover.JPG" gives
// image/jpeg; "a.tar.gz" and names without a dot give application/octet-stream.
std::string contentTypeFor(std::string_view fileName) {
    const auto slash = fileName.rfind('/');
    if (slash != std::string_view::npos) fileName.remove_prefix(slash + 1);
    const auto dot = fileName.rfind('.');
    std::string extension(dot == std::string_view::npos ? std::string_view()
                                                        : fileName.substr(dot + 1));
    std::transform(extension.begin(), extension.end(), extension.begin(), lower);
    static const std::pair<const char*, const char*> types[] = {
        {"html", "text/html; charset=utf-8"},
        {"htm", "text/html; charset=utf-8"},
        {"js", "text/javascript; charset=utf-8"},
        {"mjs", "text/javascript; charset=utf-8"},
        {"css", "text/css; charset=utf-8"},
        {"json", "application/json"},
        {"xml", "application/xml"},
        {"jpg", "image/jpeg"},
        {"jpeg", "image/jpeg"},
        {"png", "image/png"},
        {"gif", "image/gif"},
        {"webp", "image/webp"},
        {"svg", "image/svg+xml"},
        {"mp3", "audio/mpeg"},
        {"m4a", "audio/mp4"},
        {"mp4", "video/mp4"},
        {"woff", "font/woff"},
        {"woff2", "font/woff2"},
        {"ico", "image/x-icon"},
    };
    for (const auto& [known, type] : types)
        if (extension == known) return type;
    return "application/octet-stream";
}

OpenFile::~OpenFile() {
    if (fd_ >= 0) ::close(fd_);
}

// The moved-from object keeps no descriptor, so only one of them closes it.
OpenFile::OpenFile(OpenFile&& other) noexcept : fd_(other.fd_), info_(other.info_) {
    other.fd_ = -1;
}

OpenFile& OpenFile::operator=(OpenFile&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.fd_;
        info_ = other.info_;
        other.fd_ = -1;
    }
    return *this;
}

// O_NOFOLLOW refuses a root that is itself a symbolic link; on failure the OpenFile is empty.
OpenFile openFolder(const fs::path& root) {
    const int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat info {};
    if (fd < 0 || ::fstat(fd, &info) != 0) {
        if (fd >= 0) ::close(fd);
        return {};
    }
    return OpenFile(fd, info);
}

// "a/b/c.png" opens a and b as folders and c.png with fileFlags, each relative to the previous
// folder and none through a link. Each folder is closed once the next is open; folderFd stays with
// its owner. Returns the file's descriptor or -1.
int openByWalk(int folderFd, std::string_view relative) {
    // O_NONBLOCK: a pipe put in place of the file must not hold the worker.
    constexpr int fileFlags = O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
    int dir = folderFd;
    for (;;) {
        const auto slash = relative.find('/');
        const std::string name(relative.substr(0, slash));
        const bool last = slash == std::string_view::npos;
        const int next = ::openat(
            dir, name.c_str(), last ? fileFlags : O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (dir != folderFd) ::close(dir);
        if (next < 0 || last) return next;
        dir = next;
        relative.remove_prefix(slash + 1);
    }
}

// RESOLVE_BENEATH and RESOLVE_NO_SYMLINKS refuse any path leaving the folder or passing a link; on
// ENOSYS openByWalk is used instead. A folder, FIFO or device is closed and gives an empty
// OpenFile.
OpenFile openInside(const OpenFile& folder, std::string_view relative) {
    if (!folder.isOpen() || !isSafeRelativePath(relative)) return {};
    const std::string path(relative);
    open_how how{};
    how.flags = O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    auto fd = static_cast<int>(::syscall(SYS_openat2, folder.fd(), path.c_str(), &how, sizeof how));
    if (fd < 0 && errno == ENOSYS) fd = openByWalk(folder.fd(), relative);
    if (fd < 0) return {};
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return {};
    }
    return OpenFile(fd, info);
}

// The folder's descriptor lives only for this call; the opened file keeps its own.
OpenFile openInside(const fs::path& root, std::string_view relative) {
    return openInside(openFolder(root), relative);
}

// Anything unusable (another unit, several ranges, bad numbers, last before first) gives Whole.
// Size 1000: "bytes=100-5000" gives 100..999, "bytes=-300" 700..999, "bytes=-5000" 0..999;
// "bytes=1000-" and "bytes=-0" are Unsatisfiable.
RangeAnswer rangeOf(std::string_view header, std::uint64_t size, ByteRange& range) {
    header = trimmed(header);
    if (header.size() < 6) return RangeAnswer::Whole;
    std::string unit(header.substr(0, 6));
    std::transform(unit.begin(), unit.end(), unit.begin(), lower);
    if (unit != "bytes=") return RangeAnswer::Whole;
    const std::string_view asked = trimmed(header.substr(6));
    const auto dash = asked.find('-');
    if (asked.find(',') != std::string_view::npos || dash == std::string_view::npos)
        return RangeAnswer::Whole;
    const std::string_view from = trimmed(asked.substr(0, dash));
    const std::string_view to = trimmed(asked.substr(dash + 1));
    std::uint64_t first = 0, last = 0;
    if (from.empty()) {
        // The last `to` bytes.
        if (!readNumber(to, last)) return RangeAnswer::Whole;
        if (last == 0 || size == 0) return RangeAnswer::Unsatisfiable;
        range = {size - std::min(last, size), size - 1};
        return RangeAnswer::Part;
    }
    if (!readNumber(from, first)) return RangeAnswer::Whole;
    if (to.empty()) {
        // For an empty file this gives 0, but first >= size then answers Unsatisfiable.
        last = size == 0 ? 0 : size - 1;
    } else if (!readNumber(to, last) || last < first) {
        return RangeAnswer::Whole;
    }
    if (first >= size) return RangeAnswer::Unsatisfiable;
    range = {first, std::min(last, size - 1)};
    return RangeAnswer::Part;
}

// Writes "Ddd, DD Mon YYYY HH:MM:SS GMT" in UTC, 29 characters; % 7 and % 12 keep the table
// indexes in range.
std::string httpDate(std::time_t moment) {
    std::tm utc{};
    gmtime_r(&moment, &utc);
    char text[40];
    std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT",
                  dayNames[static_cast<std::size_t>(utc.tm_wday) % 7], utc.tm_mday,
                  monthNames[static_cast<std::size_t>(utc.tm_mon) % 12], utc.tm_year + 1900,
                  utc.tm_hour, utc.tm_min, utc.tm_sec);
    return text;
}

std::optional<std::time_t> parseHttpDate(std::string_view text) {
    text = trimmed(text);
    // The weekday and comma are skipped unread, and %n must report 24 characters, the whole rest.
    if (text.size() != 29) return std::nullopt;
    const std::string copy(text);
    char month[4] = "";
    std::tm utc{};
    int consumed = 0;
    if (std::sscanf(copy.c_str() + 5, "%2d %3s %4d %2d:%2d:%2d GMT%n", &utc.tm_mday, month,
                    &utc.tm_year, &utc.tm_hour, &utc.tm_min, &utc.tm_sec, &consumed) != 6 ||
        consumed != 24)
        return std::nullopt;
    const auto found = std::find_if(monthNames.begin(), monthNames.end(), [&](const char* name) {
        return std::strcmp(name, month) == 0;
    });
    if (found == monthNames.end()) return std::nullopt;
    utc.tm_mon = static_cast<int>(found - monthNames.begin());
    utc.tm_year -= 1900;
    const std::time_t moment = timegm(&utc);
    // Formatting again must give the same text, which refuses what timegm would carry over, such
    // as day 31 of a 30-day month or hour 24; times before 1970 are refused.
    if (moment < 0 || httpDate(moment).substr(5) != copy.substr(5)) return std::nullopt;
    return moment;
}

// Size and modification time in nanoseconds, hex and quoted: 255 bytes at 1 s plus 5 ns gives
// "ff-3b9aca05".
std::string entityTag(const struct stat& info) {
    char text[64];
    std::snprintf(text, sizeof text, "\"%llx-%llx\"", static_cast<unsigned long long>(info.st_size),
                  static_cast<unsigned long long>(info.st_mtim.tv_sec) * 1000000000ULL +
                      static_cast<unsigned long long>(info.st_mtim.tv_nsec));
    return text;
}

// "*" matches any tag; a W/ prefix is dropped on both sides, so weak and strong forms of one tag
// match.
bool tagMatches(std::string_view ifNoneMatch, std::string_view tag) {
    auto strong = [](std::string_view t) {
        t = trimmed(t);
        if (t.size() >= 2 && t.substr(0, 2) == "W/") t.remove_prefix(2);
        return t;
    };
    const std::string_view wanted = strong(tag);
    for (std::size_t at = 0; at <= ifNoneMatch.size();) {
        const std::size_t end = std::min(ifNoneMatch.find(',', at), ifNoneMatch.size());
        const std::string_view one = trimmed(ifNoneMatch.substr(at, end - at));
        if (one == "*" || (!one.empty() && strong(one) == wanted)) return true;
        at = end + 1;
    }
    return false;
}

}  // namespace qbt::share
