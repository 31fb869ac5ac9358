/*
 * Socket helpers for the listener's connections, and the RequestStream parts that touch the
 * socket. statusOf reads the status from the first bytes httplib writes. sendAll and sendFile
 * write to a nonblocking socket: each waits up to writeWait whenever the socket is full, and each
 * gives up once stopping is set.
 */
#include "connection_posix.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/sendfile.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace qbt::server {

std::string peerText(const sockaddr_storage& address, int& port) {
    char text[INET6_ADDRSTRLEN] = "";
    if (address.ss_family == AF_INET) {
        const auto& a = reinterpret_cast<const sockaddr_in&>(address);
        inet_ntop(AF_INET, &a.sin_addr, text, sizeof text);
        port = ntohs(a.sin_port);
    } else if (address.ss_family == AF_INET6) {
        const auto& a = reinterpret_cast<const sockaddr_in6&>(address);
        inet_ntop(AF_INET6, &a.sin6_addr, text, sizeof text);
        port = ntohs(a.sin6_port);
    }
    std::string ip = text;
    if (ip.rfind("::ffff:", 0) == 0 && ip.find('.') != std::string::npos) ip = ip.substr(7);
    return ip;
}

bool waitWritable(int fd, std::chrono::milliseconds wait) {
    pollfd p{fd, POLLOUT, 0};
    int ready;
    // Poll is retried after a signal; a timeout or an error event gives false.
    do ready = ::poll(&p, 1, static_cast<int>(wait.count()));
    while (ready < 0 && errno == EINTR);
    return ready > 0 && !(p.revents & (POLLERR | POLLHUP | POLLNVAL));
}

int RequestStream::statusOf(const char* head, std::size_t size) {
    // "HTTP/1.1 200 ..."
    if (size < 12 || std::memcmp(head, "HTTP/1.", 7) != 0 || head[8] != ' ') return -1;
    int status = 0;
    for (int i = 9; i < 12; ++i) {
        if (head[i] < '0' || head[i] > '9') return -1;
        status = status * 10 + (head[i] - '0');
    }
    return status;
}

bool RequestStream::sendFile(int fileFd, std::uint64_t offset, std::uint64_t length) {
    // The caller hands over the descriptor, so a second file for one answer is closed and refused.
    if (c_.bodyFd >= 0) {
        ::close(fileFd);
        return false;  // one file per answer
    }
    // While the answer is still buffered, the file waits for the loop to send it after the head;
    // once streaming, it is sent here and holds the worker.
    if (!c_.answered) {
        c_.bodyFd = fileFd;
        c_.bodyAt = offset;
        c_.bodyLeft = length;
        return true;
    }
    auto at = static_cast<off_t>(offset);
    std::uint64_t left = length;
    bool ok = true;
    while (ok && left > 0) {
        const ssize_t n =
            stopping_ ? -1
                      : ::sendfile(c_.fd, fileFd, &at, std::min<std::uint64_t>(left, 1u << 30));
        if (n > 0)
            left -= static_cast<std::uint64_t>(n);
        else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            ok = waitWritable(c_.fd, writeWait_);
        else
            ok = n < 0 && errno == EINTR;  // else an error, or the file is shorter than it was
    }
    ::close(fileFd);
    return ok;
}

bool RequestStream::sendAll(const char* data, std::size_t size) {
    while (size > 0) {
        if (stopping_) return false;
        const ssize_t n = ::send(c_.fd, data, size, MSG_NOSIGNAL);
        if (n > 0) {
            data += n;
            size -= static_cast<std::size_t>(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!waitWritable(c_.fd, writeWait_)) return false;
        } else if (!(n < 0 && errno == EINTR)) {
            return false;
        }
    }
    return true;
}

}  // namespace qbt::server
