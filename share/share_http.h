#pragma once
// The share server's HTTP: a request's head as the listener has read it whole, and an answer
// written back as a head with its body in memory or as a range of an open file. Only what a
// read-only file server needs, and strict about the rest: anything else is a bad request.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qbt::share {

struct Request {
    std::string method;
    std::string target;  // as sent, not decoded
    bool http10 = false;
    std::vector<std::pair<std::string, std::string>> headers;  // names in lowercase
    std::string remoteAddress;

    // The first value of a header (name in lowercase), empty when there is none.
    std::string_view header(std::string_view name) const;
    bool has(std::string_view name) const;
    // Whether the client lets the connection carry another request after this one.
    bool keepsConnection() const;
};

// Reads a whole head (request line, header lines, blank line; lines end in CRLF or LF). False
// when it is not an HTTP/1.0 or 1.1 request: a broken request line, a header line without a
// name, a folded line, control characters.
bool parseRequest(std::string_view head, Request& request);

struct Answer {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // Or the body is a range of this file, which the answer then owns.
    int fileFd = -1;
    std::uint64_t fileOffset = 0;
    std::uint64_t fileLength = 0;
    bool close = false;  // the connection ends after this answer

    Answer() = default;
    ~Answer();
    Answer(const Answer&) = delete;
    Answer& operator=(const Answer&) = delete;

    void setHeader(std::string name, std::string value);
    void setBody(std::string text, std::string type);
    // Hands the file over (the caller closes it); -1 when there is none.
    int releaseFile();

    std::uint64_t contentLength() const { return fileFd >= 0 ? fileLength : body.size(); }
};

// "Not Found" for 404, and so on for the statuses the share server answers with.
const char* reasonPhrase(int status);

// The answer's head: status line, the headers every answer carries, its own, Content-Length
// (except for a 304) and what becomes of the connection (keepAlive: "Keep-Alive: ..." with
// these figures, or "Connection: close").
std::string answerHead(const Answer& answer,
                       const std::vector<std::pair<std::string, std::string>>& always,
                       bool keepAlive, int keepAliveSeconds, int keepAliveRequests);

}  // namespace qbt::share
