#pragma once
// Raw HTTP exchanges for the servers' tests: the request bytes go out exactly as written (however
// malformed), from a chosen loopback address (127.0.0.2, 127.0.0.3, ... stand for different
// machines).

#include <chrono>
#include <cstddef>
#include <string>

namespace qbt::test {

// A TCP connection to address:port from the loopback address source: the socket, or -1.
int connectFrom(const std::string& source, const std::string& address, int port);

// Sends request as far as the server takes it, then reads until the server closes (or, with
// firstAnswer, until one whole answer is in, for servers that keep connections), at most
// maxBytes, ending at the deadline in any case: the raw bytes of the answer.
std::string rawExchange(const std::string& source, const std::string& address, int port,
                        const std::string& request, std::chrono::milliseconds deadlineAfter,
                        std::size_t maxBytes, bool firstAnswer = false);

// Where the first whole answer in raw ends (after any "100 Continue"), or 0 while it is not
// all in. Its body is as long as its Content-Length says; an answer to HEAD, a 204 and a 304
// have none.
std::size_t firstAnswerEnd(const std::string& raw, bool toHead);

}  // namespace qbt::test
