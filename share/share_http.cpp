/*
 * Parses a request head into a Request and writes an answer's head from an Answer. parseRequest
 * checks the request line and each header line with the character classes below and stores header
 * names in lowercase, which is why Request::header and has compare names exactly. An Answer owns
 * its file descriptor until releaseFile hands it over.
 */
#include "share_http.h"

#include <unistd.h>

#include <algorithm>

namespace qbt::share {

namespace {

// The check runs before each header is added, so the 101st header line makes parseRequest fail.
constexpr std::size_t maxHeaders = 100;

bool isTokenChar(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// Method and header names: one or more of the characters isTokenChar accepts.
bool isToken(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), isTokenChar);
}

// Visible characters, spaces and tabs, and bytes of UTF-8 (obs-text).
bool isFieldValue(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte == '\t' || (byte >= 0x20 && byte != 0x7F);
    });
}

// Any non-empty run of bytes above space except DEL, bytes of UTF-8 included; the target is not
// decoded here.
bool isTarget(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte > 0x20 && byte != 0x7F;
    });
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// Sets bit 0x20 on both bytes, so "Keep-Alive" equals "keep-alive".
bool sameLetters(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return (x | 0x20) == (y | 0x20);
           });
}

// One line without its end (CRLF or LF); false when the text holds no more lines.
bool nextLine(std::string_view& text, std::string_view& line) {
    // Text after the last LF is never returned as a line.
    const auto end = text.find('\n');
    if (end == std::string_view::npos) return false;
    line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    text.remove_prefix(end + 1);
    return true;
}

}  // namespace

// Any status not listed gets the 500 phrase.
const char* reasonPhrase(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 206:
            return "Partial Content";
        case 304:
            return "Not Modified";
        case 308:
            return "Permanent Redirect";
        case 400:
            return "Bad Request";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 413:
            return "Content Too Large";
        case 416:
            return "Range Not Satisfiable";
        default:
            return "Internal Server Error";
    }
}

// With a repeated header, the first value wins.
std::string_view Request::header(std::string_view name) const {
    for (const auto& [key, value] : headers)
        if (key == name) return value;
    return {};
}

bool Request::has(std::string_view name) const {
    return std::any_of(headers.begin(), headers.end(),
                       [name](const auto& h) { return h.first == name; });
}

// HTTP/1.0 keeps the connection only on keep-alive, HTTP/1.1 unless told close; the whole value is
// compared, so "keep-alive, upgrade" counts as neither.
bool Request::keepsConnection() const {
    const std::string_view connection = header("connection");
    if (http10) return sameLetters(connection, "keep-alive");
    return !sameLetters(connection, "close");
}

bool parseRequest(std::string_view head, Request& request) {
    std::string_view line;
    if (!nextLine(head, line)) return false;
    // Method and target end at the first two spaces; the version is the rest of the line, so an
    // extra space fails the version check.
    const auto first = line.find(' ');
    const auto second = first == std::string_view::npos ? first : line.find(' ', first + 1);
    if (second == std::string_view::npos) return false;
    const std::string_view method = line.substr(0, first);
    const std::string_view target = line.substr(first + 1, second - first - 1);
    const std::string_view version = line.substr(second + 1);
    if (!isToken(method) || !isTarget(target)) return false;
    if (version == "HTTP/1.0")
        request.http10 = true;
    else if (version != "HTTP/1.1")
        return false;
    request.method = method;
    request.target = target;
    request.headers.clear();
    // Header lines run until the first empty line or the end of the text.
    while (nextLine(head, line) && !line.empty()) {
        const auto colon = line.find(':');
        if (colon == std::string_view::npos || request.headers.size() >= maxHeaders) return false;
        // No space before the colon and no folded lines: the forms proxies read differently.
        const std::string_view name = line.substr(0, colon);
        const std::string_view value = trimmed(line.substr(colon + 1));
        if (!isToken(name) || !isFieldValue(value)) return false;
        // Lowercased here so that lookups can compare names exactly.
        std::string lower(name);
        std::transform(lower.begin(), lower.end(), lower.begin(), [](char c) {
            return c >= 'A' && c <= 'Z' ? static_cast<char>(c | 0x20) : c;
        });
        request.headers.emplace_back(std::move(lower), std::string(value));
    }
    return true;
}

// The answer owns fileFd, so it is closed here unless releaseFile took it.
Answer::~Answer() {
    if (fileFd >= 0) ::close(fileFd);
}

void Answer::setHeader(std::string name, std::string value) {
    headers.emplace_back(std::move(name), std::move(value));
}

void Answer::setBody(std::string text, std::string type) {
    body = std::move(text);
    setHeader("Content-Type", std::move(type));
}

// Leaves -1 behind, so the destructor no longer closes the descriptor.
int Answer::releaseFile() {
    return std::exchange(fileFd, -1);
}

// Headers come in this order: always, the answer's own, Content-Length, then Keep-Alive or
// Connection; a name set twice is written twice.
std::string answerHead(const Answer& answer,
                       const std::vector<std::pair<std::string, std::string>>& always,
                       bool keepAlive, int keepAliveSeconds, int keepAliveRequests) {
    std::string head;
    head.reserve(1024);
    head.append("HTTP/1.1 ").append(std::to_string(answer.status)).append(" ");
    head.append(reasonPhrase(answer.status)).append("\r\n");
    const auto add = [&head](std::string_view name, std::string_view value) {
        head.append(name).append(": ").append(value).append("\r\n");
    };
    for (const auto& [name, value] : always) add(name, value);
    for (const auto& [name, value] : answer.headers) add(name, value);
    // For a file answer the length is fileLength, the range sent, not the file's size.
    if (answer.status != 304) add("Content-Length", std::to_string(answer.contentLength()));
    // Figures 5 and 500 give "Keep-Alive: timeout=5, max=500".
    if (keepAlive)
        add("Keep-Alive", "timeout=" + std::to_string(keepAliveSeconds) +
                              ", max=" + std::to_string(keepAliveRequests));
    else
        add("Connection", "close");
    head.append("\r\n");
    return head;
}

}  // namespace qbt::share
