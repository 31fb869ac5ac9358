/*
 * Each call opens its own TCP socket from a chosen local IPv4 address, then drives sending and
 * receiving in one poll loop until the deadline, a byte cap, the server closing or, on request,
 * one complete answer. firstAnswerEnd is the test for that last case and runs again over the whole
 * buffer after every read.
 */
#include "raw_http.h"

#include "child_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>

namespace qbt::test {

// The local port stays 0, so the kernel picks one. Any failing step closes the socket and gives
// -1; short-circuiting keeps a failed socket() from reaching inet_pton or bind.
int connectFrom(const std::string& source, const std::string& address, int port) {
    const int sock = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(static_cast<uint16_t>(port));
    if (sock < 0 || inet_pton(AF_INET, source.c_str(), &local.sin_addr) != 1 ||
        inet_pton(AF_INET, address.c_str(), &remote.sin_addr) != 1 ||
        bind(sock, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        connect(sock, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0) {
        if (sock >= 0) close(sock);
        return -1;
    }
    return sock;
}

std::size_t firstAnswerEnd(const std::string& raw, bool toHead) {
    std::size_t start = 0;
    for (;;) {
        const auto headEnd = raw.find("\r\n\r\n", start);
        // 0 means the head is not all in yet, or the text does not begin with "HTTP/1.1 ".
        if (headEnd == std::string::npos || raw.compare(start, 9, "HTTP/1.1 ") != 0) return 0;
        const int status = std::atoi(raw.c_str() + start + 9);
        // Interim 1xx heads are skipped. For "HTTP/1.1 100 Continue\r\n\r\n" followed by a 200,
        // start moves to 25 and the 200 head is examined.
        if (status >= 100 && status < 200) {
            start = headEnd + 4;
            continue;
        }
        if (toHead || status == 204 || status == 304) return headEnd + 4;
        std::string head = raw.substr(start, headEnd - start);
        std::transform(head.begin(), head.end(), head.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        // Lowercasing makes the header name case-insensitive. The leading "\r\n" keeps the match
        // to the start of a line past the status line, and 17 is the length of
        // "\r\ncontent-length:".
        const auto length = head.find("\r\ncontent-length:");
        if (length == std::string::npos) return 0;  // until the server closes
        const std::size_t end =
            headEnd + 4 + std::strtoull(head.c_str() + length + 17, nullptr, 10);
        return raw.size() >= end ? end : 0;
    }
}

std::string rawExchange(const std::string& source, const std::string& address, int port,
                        const std::string& request, std::chrono::milliseconds deadlineAfter,
                        std::size_t maxBytes, bool firstAnswer) {
    const auto deadline = std::chrono::steady_clock::now() + deadlineAfter;
    const int sock = connectFrom(source, address, port);
    if (sock < 0) return {};
    // Non-blocking, so recv and send never hold the loop past the deadline that poll keeps.
    fcntl(sock, F_SETFL, fcntl(sock, F_GETFL) | O_NONBLOCK);
    std::size_t sent = 0;
    bool sending = !request.empty();
    std::string answer;
    char buffer[65536];
    while (answer.size() < maxBytes) {
        pollfd p{sock, static_cast<short>(POLLIN | (sending ? POLLOUT : 0)), 0};
        if (poll(&p, 1, millisecondsUntil(deadline)) <= 0) break;
        // POLLHUP and POLLERR also go to recv, whose 0 or error then ends the loop. After a
        // successful read, continue skips sending in that round.
        if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
            const ssize_t n = recv(sock, buffer, sizeof buffer, 0);
            if (n > 0) {
                answer.append(buffer, static_cast<std::size_t>(n));
                // A request counts as HEAD when its bytes begin with "HEAD ".
                if (firstAnswer && firstAnswerEnd(answer, request.rfind("HEAD ", 0) == 0) != 0)
                    break;
                continue;
            }
            if (n == 0 || (errno != EAGAIN && errno != EINTR)) break;  // closed or reset
        }
        if (sending && (p.revents & POLLOUT)) {
            const ssize_t n =
                send(sock, request.data() + sent,
                     std::min<std::size_t>(request.size() - sent, 65536), MSG_NOSIGNAL);
            if (n > 0)
                sent += static_cast<std::size_t>(n);
            else if (errno != EAGAIN && errno != EINTR)
                sending = false;  // the server closed
            if (sent == request.size()) sending = false;
        }
    }
    close(sock);
    return answer;
}

}  // namespace qbt::test
