// POSIX part of the server: local time, signals, sockets, the terminal.
#include "platform.h"

#include <httplib.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iostream>

namespace qbt::server::platform {

std::string localDate() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[40];
    std::snprintf(text, sizeof text, "%04d%02d%02d", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday);
    return text;
}

void ignoreBrokenPipes() { ::signal(SIGPIPE, SIG_IGN); }

void closeSocket(int socket) {
    ::shutdown(socket, SHUT_RDWR);
    ::close(socket);
}

namespace {

void describe(const sockaddr_storage& address, std::string& ip, int& port) {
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
    ip = text;
}

class LimitedSocketStream final : public httplib::Stream {
public:
    LimitedSocketStream(int socket, const ConnectionLimits& limits)
        : socket_(socket), limits_(limits) {}

    bool is_readable() const override { return begin_ < end_ || waitFor(POLLIN, untilDeadline()); }
    bool is_writable() const override { return waitFor(POLLOUT, limits_.writeWait); }

    ssize_t read(char* ptr, size_t size) override {
        if (begin_ == end_) {
            if (received_ >= limits_.maxRead || !waitFor(POLLIN, untilDeadline())) return -1;
            const std::size_t room = std::min(buffer_.size(), limits_.maxRead - received_);
            const ssize_t n = ::recv(socket_, buffer_.data(), room, MSG_DONTWAIT);
            if (n <= 0) return n;
            received_ += static_cast<std::size_t>(n);
            begin_ = 0;
            end_ = static_cast<std::size_t>(n);
        }
        const std::size_t count = std::min(size, end_ - begin_);
        std::memcpy(ptr, buffer_.data() + begin_, count);
        begin_ += count;
        return static_cast<ssize_t>(count);
    }

    // Never blocks longer than writeWait: a client that stops reading costs its answer only.
    ssize_t write(const char* ptr, size_t size) override {
        for (;;) {
            if (!is_writable()) return -1;
            const ssize_t n = ::send(socket_, ptr, size, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) return n;
        }
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        if (::getpeername(socket_, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            describe(address, ip, port);
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override {
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        if (::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            describe(address, ip, port);
    }
    int socket() const override { return socket_; }

private:
    std::chrono::milliseconds untilDeadline() const {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            limits_.readDeadline - std::chrono::steady_clock::now());
        return std::max(left, std::chrono::milliseconds(0));
    }
    bool waitFor(short events, std::chrono::milliseconds wait) const {
        pollfd p{socket_, events, 0};
        int ready;
        do ready = ::poll(&p, 1, static_cast<int>(wait.count()));
        while (ready < 0 && errno == EINTR);
        return ready > 0;
    }

    int socket_;
    ConnectionLimits limits_;
    std::array<char, 4096> buffer_{};
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
    std::size_t received_ = 0;
};

}  // namespace

std::unique_ptr<httplib::Stream> connectionStream(int socket, const ConnectionLimits& limits) {
    return std::make_unique<LimitedSocketStream>(socket, limits);
}

std::optional<std::string> readSecretLine(const char* prompt, std::size_t maxBytes) {
    const bool terminal = ::isatty(STDIN_FILENO) == 1;
    termios saved{};
    if (terminal && ::tcgetattr(STDIN_FILENO, &saved) == 0) {
        termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
        std::fputs(prompt, stderr);
        std::fflush(stderr);
    }
    std::string line;
    const bool got = static_cast<bool>(std::getline(std::cin, line));
    if (terminal) {
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
        std::fputs("\n", stderr);
    }
    if (!got) return std::nullopt;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.size() > maxBytes) return std::nullopt;
    return line;
}

bool writeWholeFile(const std::filesystem::path& path, std::string_view bytes, unsigned mode,
                    bool replace, std::string& error) {
    const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : ".";
    std::string temporary = (folder / ("." + path.filename().string() + ".XXXXXX")).string();
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) {
        error = "cannot create a file in " + folder.string() + ": " + std::strerror(errno);
        return false;
    }
    auto failed = [&](const std::string& what) {
        error = what + ": " + std::strerror(errno);
        ::close(fd);
        ::unlink(temporary.c_str());
        return false;
    };
    for (std::size_t done = 0; done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return failed("cannot write " + temporary);
        done += static_cast<std::size_t>(n);
    }
    if (::fchmod(fd, static_cast<mode_t>(mode)) != 0)
        return failed("cannot set the mode of " + temporary);
    if (::fsync(fd) != 0) return failed("cannot write " + temporary);
    if (::close(fd) != 0) {
        error = "cannot write " + temporary + ": " + std::strerror(errno);
        ::unlink(temporary.c_str());
        return false;
    }
    // link() fails on an existing name, so a file that appeared meanwhile is never replaced.
    const int placed = replace ? ::rename(temporary.c_str(), path.c_str())
                               : ::link(temporary.c_str(), path.c_str());
    const int placeError = errno;
    if (!replace || placed != 0) ::unlink(temporary.c_str());
    if (placed != 0) {
        error = placeError == EEXIST
                    ? path.string() + " exists already"
                    : "cannot write " + path.string() + ": " + std::strerror(placeError);
        return false;
    }
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
}

namespace {
sigset_t stopSet() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    return set;
}
}  // namespace

StopSignals::StopSignals(std::function<void()> onStop) {
    // Blocked here, the signals stay blocked in every thread started later; only sigwait sees them.
    const sigset_t set = stopSet();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    thread_ = std::thread([this, onStop = std::move(onStop)] {
        const sigset_t waitFor = stopSet();
        int signal = 0;
        sigwait(&waitFor, &signal);
        if (!ending_) onStop();
    });
}

StopSignals::~StopSignals() {
    ending_ = true;
    pthread_kill(thread_.native_handle(), SIGTERM);  // wakes the waiting thread, if it still waits
    thread_.join();
}

}  // namespace qbt::server::platform
