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

// Sends request as far as the server takes it, then reads until the server closes, at most
// maxBytes, ending at the deadline in any case: the raw bytes of the answer.
std::string rawExchange(const std::string& source, const std::string& address, int port,
                        const std::string& request, std::chrono::milliseconds deadlineAfter,
                        std::size_t maxBytes);

}  // namespace qbt::test
