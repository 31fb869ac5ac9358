/*
 * Answers HTTP requests for e-book package folders whose first path segment matches the share
 * token. handle reads the request head, answer checks the method, body, token and path and picks a
 * book, and serveFile opens the file beneath that book's held-open folder and sets validators and
 * ranges. The descriptor then passes to the Answer, and handle writes the head and body before the
 * listener sends the file bytes. With one book its files sit directly under /TOKEN/, while with
 * several a shelf page lists them under numbered folders. The set of seen devices persists across
 * requests and is guarded by a mutex.
 */
#include "share_site.h"

#include "listener.h"
#include "share_paths.h"

#include <httplib.h>

#include <nlohmann/json.hpp>

#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <memory>

namespace qbt::share {

namespace fs = std::filesystem;

namespace {

// coverOf reads the page list whole into memory, so a larger list falls back to the blank cover.
constexpr std::size_t maxPageList = 16 * 1024 * 1024;
// Once this many distinct addresses are stored, noteDevice records no new ones and no longer calls
// deviceSeen for them.
constexpr std::size_t maxDevices = 4096;
const std::string indexFile = "index.html";
const std::string blankCover = "content/blank.jpg";

// Escapes the characters special in HTML text and quoted attributes; e.g. Tom & "Jo" becomes Tom
// &amp; &quot;Jo&quot;.
std::string htmlEscaped(std::string_view text) {
    std::string out;
    for (const char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// Each byte outside the unreserved set as %XX; slashes stay.
std::string urlPath(std::string_view path) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : path) {
        const auto byte = static_cast<unsigned char>(c);
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
            c == '-' || c == '.' || c == '_' || c == '~' || c == '/') {
            out += c;
        } else {
            // Each byte of a multi-byte character is escaped on its own; e.g. byte 0xE9 gives high
            // nibble 14 ('E') and low nibble 9, so "%E9", and a space gives "%20".
            out += '%';
            out += hex[byte >> 4];
            out += hex[byte & 15];
        }
    }
    return out;
}

// The first page's picture in the package's page list, or the blank cover.
std::string coverOf(const fs::path& root) {
    // Read through openInside so that a symbolic link in the package cannot redirect the read.
    const OpenFile list = openInside(root, "content/PageConfig.js");
    if (!list.isOpen() || static_cast<std::size_t>(list.info().st_size) > maxPageList)
        return blankCover;
    std::string script(static_cast<std::size_t>(list.info().st_size), '\0');
    // A short read, such as after the file shrank, counts as failure.
    if (::pread(list.fd(), script.data(), script.size(), 0) != static_cast<ssize_t>(script.size()))
        return blankCover;
    // Drops a leading UTF-8 byte order mark so the prefix check can match.
    if (script.rfind("\xEF\xBB\xBF", 0) == 0) script.erase(0, 3);
    const std::string prefix = "window.QBT_BOOK = ";
    if (script.rfind(prefix, 0) != 0) return blankCover;
    std::string json = script.substr(prefix.size());
    // Trims the statement's tail; e.g. "window.QBT_BOOK = {...};\n" leaves "{...}".
    while (!json.empty() &&
           (json.back() == '\n' || json.back() == '\r' || json.back() == ' ' || json.back() == ';'))
        json.pop_back();
    // Parsing without exceptions turns malformed JSON into a discarded value, which fails
    // is_object below.
    const auto book = nlohmann::json::parse(json, nullptr, false);
    if (!book.is_object() || !book.contains("pages") || !book["pages"].is_array() ||
        book["pages"].empty() || !book["pages"][0].is_object() ||
        !book["pages"][0].contains("url") || !book["pages"][0]["url"].is_string())
        return blankCover;
    std::string url = book["pages"][0]["url"].get<std::string>();
    // Backslash separators become slashes; the picture must still open inside the package, else
    // the blank cover is used.
    std::replace(url.begin(), url.end(), '\\', '/');
    return openInside(root, url).isOpen() ? url : blankCover;
}

// The listener closes the connection after any refusal (what follows it may not be where a
// request starts); the answer says so.
void refuse(Answer& res, int status) {
    res.status = status;
    // Marking close makes handle report the connection as not kept.
    res.close = true;
    res.setHeader("Cache-Control", "no-store");
    res.setBody(std::to_string(status) + " " + reasonPhrase(status) + "\n",
                "text/plain; charset=utf-8");
}

void redirect(Answer& res, const std::string& location) {
    // 308 keeps the method, so a HEAD stays a HEAD after the redirect.
    res.status = 308;
    res.setHeader("Cache-Control", "no-store");
    res.setHeader("Location", location);
}

// What every answer carries; the player runs under this policy.
const std::vector<std::pair<std::string, std::string>> alwaysHeaders = {
    {"Content-Security-Policy", contentSecurityPolicy},
    {"X-Content-Type-Options", "nosniff"},
    {"Referrer-Policy", "no-referrer"},
    {"X-Frame-Options", "DENY"}};

// A number of a book on the shelf: 1 to count, written without leading zeros.
std::size_t bookNumber(std::string_view text, std::size_t count) {
    // At most six digits keeps stoul in range, and a leading zero is refused so each book has one
    // address; e.g. "01" and "0" give 0, as does "3" when count is 2.
    if (text.empty() || text.size() > 6 || text.front() == '0' ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return 0;
    const std::size_t n = std::stoul(std::string(text));
    return n <= count ? n : 0;
}

}  // namespace

std::string bookTitle(const std::string& folderName) {
    std::string title = folderName;
    // E.g. "Spring (ab12)": open is 7, the erase leaves "Spring ", and trimming gives "Spring";
    // "(ab12)" has open 0 and is kept whole.
    const auto open = title.rfind('(');
    if (!title.empty() && title.back() == ')' && open != std::string::npos && open > 0)
        title.erase(open);
    while (!title.empty() && title.back() == ' ') title.pop_back();
    // A name of spaces alone trims to empty, so the folder name is returned unchanged.
    return title.empty() ? folderName : title;
}

std::optional<Book> loadBook(const fs::path& folder, std::string& error) {
    std::error_code ec;
    // Symbolic links in the given path are resolved here; later lookups start from this canonical
    // root.
    const fs::path root = fs::canonical(folder, ec);
    if (ec || !fs::is_directory(root, ec)) {
        error = "no such folder: " + folder.string();
        return std::nullopt;
    }
    // index.html must open as a regular file inside the folder, or this is not a package.
    if (!openInside(root, indexFile).isOpen()) {
        error = "not an e-book package (no index.html): " + folder.string();
        return std::nullopt;
    }
    Book book;
    book.root = root;
    // Shared so that copies of a Book keep one descriptor, closed with the last copy.
    book.folder = std::make_shared<const OpenFile>(openFolder(root));
    book.title = bookTitle(root.filename().string());
    book.cover = coverOf(root);
    return book;
}

std::string shelfPage(const std::vector<Book>& books) {
    std::string page =
        "<!DOCTYPE html>\n<html lang=\"zh-Hant\">\n<head>\n<meta charset=\"utf-8\">\n"
        "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
        "<title>電子書書櫃</title>\n<style>\n"
        "body { margin: 0; background: #f5f1e8; color: #232831;"
        " font-family: \"Noto Sans CJK TC\", \"Noto Sans TC\", \"PingFang TC\","
        " \"Microsoft JhengHei\", sans-serif; }\n"
        "h1 { margin: 0; padding: 0.8rem 1rem; font-size: 1.3rem; background: #2f3540;"
        " color: #f5f1e8; }\n"
        "ul { list-style: none; margin: 0; padding: 1rem; display: grid; gap: 1rem;"
        " grid-template-columns: repeat(auto-fill, minmax(9.5rem, 1fr)); }\n"
        "a { display: block; height: 100%; border-radius: 8px; overflow: hidden;"
        " background: #fffdf8; color: inherit; text-decoration: none;"
        " box-shadow: 0 1px 4px rgba(0, 0, 0, 0.25); }\n"
        "a:focus-visible { outline: 3px solid #f4b942; }\n"
        "img { display: block; width: 100%; aspect-ratio: 4 / 3; object-fit: cover;"
        " background: #ecebe6; }\n"
        "span { display: block; padding: 0.5rem 0.7rem; font-size: 1.05rem; line-height: 1.4;"
        " overflow-wrap: anywhere; }\n"
        "</style>\n</head>\n<body>\n<h1>電子書書櫃</h1>\n<ul>\n";
    // Books are numbered from 1 in vector order, the numbers bookNumber accepts.
    for (std::size_t i = 0; i < books.size(); ++i) {
        const std::string number = std::to_string(i + 1);
        page.append("<li><a href=\"").append(number).append("/\"><img src=\"").append(number);
        page.append("/").append(urlPath(books[i].cover)).append("\" alt=\"\" loading=\"lazy\">");
        page.append("<span>").append(htmlEscaped(books[i].title)).append("</span></a></li>\n");
    }
    page += "</ul>\n</body>\n</html>\n";
    return page;
}

Site::Site(std::vector<Book> books, std::string token, DeviceSeen deviceSeen)
    : books_(std::move(books)), token_(std::move(token)), deviceSeen_(std::move(deviceSeen)) {}

void Site::keepConnections(int seconds, int requests) {
    keepSeconds_ = seconds;
    keepRequests_ = requests;
}

bool Site::handle(httplib::Stream& stream, bool last) {
    std::string head;
    char buffer[4096];
    // Reads until the stream has nothing more; the listener has already read the request whole.
    while (stream.is_readable()) {
        const ssize_t n = stream.read(buffer, sizeof buffer);
        if (n <= 0) break;
        head.append(buffer, static_cast<std::size_t>(n));
    }
    Request req;
    Answer res;
    int port = 0;
    stream.get_remote_ip_and_port(req.remoteAddress, port);
    // An unparsable request gets 400, whose close flag ends the connection.
    if (parseRequest(head, req))
        answer(req, res);
    else
        refuse(res, 400);
    const bool keep = !last && !res.close && req.keepsConnection();
    std::string out = answerHead(res, alwaysHeaders, keep, keepSeconds_, keepRequests_);
    // A HEAD receives the same head with no body and no file bytes.
    const bool withBody = req.method != "HEAD";
    if (withBody) out += res.body;
    // A partial write returns false so that the connection is dropped.
    if (stream.write(out.data(), out.size()) != static_cast<ssize_t>(out.size())) return false;
    // releaseFile hands the descriptor over, so the Answer no longer owns it.
    if (withBody && res.fileFd >= 0 && res.fileLength > 0 &&
        !server::sendFileAfter(res.releaseFile(), res.fileOffset, res.fileLength))
        return false;
    return keep;
}

void Site::noteDevice(const std::string& address) {
    {
        std::lock_guard lock(devicesMutex_);
        // A duplicate address makes insert's second false; the callback below runs after the lock
        // is released.
        if (devices_.size() >= maxDevices || !devices_.insert(address).second) return;
    }
    if (deviceSeen_) deviceSeen_(address);
}

void Site::answer(const Request& req, Answer& res) {
    if (req.method != "GET" && req.method != "HEAD") {
        refuse(res, 405);
        res.setHeader("Allow", "GET, HEAD");
        return;
    }
    // Nothing is ever read from a body, so none is accepted.
    const std::string_view length = req.header("content-length");
    // A chunked body or any nonzero length is refused with 413, and refuse closes the connection
    // so unread body bytes are never read as a request.
    if (req.has("transfer-encoding") || (!length.empty() && length != "0")) return refuse(res, 413);

    const std::string_view target(req.target);
    // The query is cut before decoding; decoding happens once, then a NUL anywhere is refused.
    const auto decoded = percentDecode(target.substr(0, target.find('?')));
    if (!decoded || decoded->find('\0') != std::string::npos) return refuse(res, 400);
    const std::string_view path(*decoded);
    // A wrong token gets the same 404 as a missing path, and sameToken compares in constant time.
    if (path.empty() || path.front() != '/') return refuse(res, 404);
    const auto slash = path.find('/', 1);
    // E.g. "/abc/1/x.jpg" gives slash 4, token "abc" and rest "1/x.jpg".
    if (!sameToken(path.substr(1, slash == std::string_view::npos ? path.npos : slash - 1), token_))
        return refuse(res, 404);
    noteDevice(req.remoteAddress);
    // Relative links of the player work from the folder's address only.
    if (slash == std::string_view::npos) return redirect(res, "/" + token_ + "/");
    const std::string_view rest = path.substr(slash + 1);

    // With one book there is no shelf: rest is the file path itself.
    if (books_.size() == 1) return serveFile(books_[0], rest, req, res);
    if (rest.empty()) {
        res.status = 200;
        res.setHeader("Cache-Control", "no-cache");
        res.setBody(shelfPage(books_), "text/html; charset=utf-8");
        return;
    }
    const auto numberEnd = rest.find('/');
    const std::size_t number = bookNumber(rest.substr(0, numberEnd), books_.size());
    if (number == 0) return refuse(res, 404);
    // "/TOKEN/2" redirects to "/TOKEN/2/" so the player's relative links resolve.
    if (numberEnd == std::string_view::npos)
        return redirect(res, "/" + token_ + "/" + std::to_string(number) + "/");
    serveFile(books_[number - 1], rest.substr(numberEnd + 1), req, res);
}

void Site::serveFile(const Book& book, std::string_view relative, const Request& req,
                     Answer& res) const {
    // The index is revalidated each time; other files may be cached privately for ten minutes.
    const bool index = relative.empty() || relative == indexFile;
    if (relative.empty()) relative = indexFile;
    OpenFile file = openInside(*book.folder, relative);
    if (!file.isOpen()) return refuse(res, 404);

    const struct stat& info = file.info();
    const auto size = static_cast<std::uint64_t>(info.st_size);
    const std::string tag = entityTag(info);
    const std::string modified = httpDate(info.st_mtim.tv_sec);
    res.setHeader("Cache-Control", index ? "no-cache" : "private, max-age=600");
    res.setHeader("ETag", tag);
    res.setHeader("Last-Modified", modified);
    res.setHeader("Accept-Ranges", "bytes");

    const std::string_view ifNoneMatch = req.header("if-none-match");
    const auto ifModifiedSince = parseHttpDate(req.header("if-modified-since"));
    // If-None-Match wins when present, and If-Modified-Since is compared only in whole seconds.
    if (ifNoneMatch.empty() ? ifModifiedSince && info.st_mtim.tv_sec <= *ifModifiedSince
                            : tagMatches(ifNoneMatch, tag)) {
        res.status = 304;
        return;
    }

    // A zero-size file gets {0, 0}, but it returns before any length is derived from this.
    ByteRange range{0, size == 0 ? 0 : size - 1};
    res.status = 200;
    if (req.method == "GET" && req.has("range")) {
        // A range of an older version of the file would be spliced into the wrong bytes.
        const std::string_view ifRange = req.header("if-range");
        // If-Range must equal the tag or date string exactly; anything else serves the whole file.
        const bool current = ifRange.empty() || ifRange == tag || ifRange == modified;
        // A HEAD with Range falls through as a whole-file 200.
        switch (current ? rangeOf(req.header("range"), size, range) : RangeAnswer::Whole) {
            case RangeAnswer::Whole:
                range = {0, size == 0 ? 0 : size - 1};
                break;
            case RangeAnswer::Part:
                res.status = 206;
                res.setHeader("Content-Range", "bytes " + std::to_string(range.first) + "-" +
                                                   std::to_string(range.last) + "/" +
                                                   std::to_string(size));
                break;
            case RangeAnswer::Unsatisfiable:
                res.status = 416;
                // Closes the connection, as refuse does.
                res.close = true;
                res.setHeader("Content-Range", "bytes */" + std::to_string(size));
                res.setBody("416 " + std::string(reasonPhrase(416)) + "\n",
                            "text/plain; charset=utf-8");
                return;
        }
    }
    res.setHeader("Content-Type", contentTypeFor(relative));
    // An empty file sends its head only.
    if (size == 0) return;
    // Sent by the kernel from the page cache as the client takes it: a file of any size costs
    // no memory here.
    res.fileFd = file.release();
    res.fileOffset = range.first;
    // E.g. a Range of bytes=100-199 gives offset 100 and length 100.
    res.fileLength = range.last - range.first + 1;
}

}  // namespace qbt::share
