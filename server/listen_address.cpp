/*
 * Splits a listen address at its last colon; e.g. "[::1]:8080" gives host ::1 and port 8080.
 * "::1:8080" is refused because an unbracketed host may not contain a colon.
 */
#include "listener.h"

#include <algorithm>
#include <string>

namespace qbt::server {

bool parseListen(const std::string& text, std::string& host, int& port) {
    const auto colon = text.rfind(':');
    // An empty host or port, or more than five port digits, is refused, so host is never empty
    // below and stoi gets at most five digits.
    if (colon == std::string::npos || colon == 0 || colon + 1 >= text.size() ||
        text.size() - colon - 1 > 5)
        return false;
    host = text.substr(0, colon);
    if (host.front() == '[') {
        if (host.size() < 3 || host.back() != ']') return false;
        host = host.substr(1, host.size() - 2);
    } else if (host.find(':') != std::string::npos) {
        return false;
    }
    const std::string digits = text.substr(colon + 1);
    if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    port = std::stoi(digits);
    return port <= 65535;
}

}  // namespace qbt::server
