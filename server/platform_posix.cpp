// POSIX part of the server: local time, signals, sockets, the terminal.
#include "platform.h"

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

// localtime_r uses the process time zone, and the 40-byte buffer leaves room for any year snprintf
// prints.
std::string localDate() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[40];
    std::snprintf(text, sizeof text, "%04d%02d%02d", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday);
    return text;
}

std::string utcText(std::int64_t secondsSinceEpoch) {
    const auto moment = static_cast<std::time_t>(secondsSinceEpoch);
    std::tm utc{};
    gmtime_r(&moment, &utc);
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02dZ", utc.tm_year + 1900,
                  utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
    return text;
}

// The length must be exactly 20 and %n must reach the end, so trailing text is refused. timegm
// would normalise out-of-range fields such as month 13 into the next year, and the round trip
// through utcText then gives different text and -1. Moments before the epoch also give -1.
std::int64_t utcSeconds(const std::string& text) {
    std::tm utc{};
    int consumed = 0;
    if (text.size() != 20 ||
        std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2dZ%n", &utc.tm_year, &utc.tm_mon,
                    &utc.tm_mday, &utc.tm_hour, &utc.tm_min, &utc.tm_sec, &consumed) != 6 ||
        consumed != 20)
        return -1;
    utc.tm_year -= 1900;
    utc.tm_mon -= 1;
    const std::time_t seconds = timegm(&utc);
    return seconds < 0 || utcText(seconds) != text ? -1 : static_cast<std::int64_t>(seconds);
}

// inet_pton returns 1 only for a complete address, and the 16 bytes hold an IPv6 result.
bool isIpAddress(const std::string& text) {
    unsigned char bytes[16];
    return inet_pton(AF_INET, text.c_str(), bytes) == 1 ||
           inet_pton(AF_INET6, text.c_str(), bytes) == 1;
}

// With SIGPIPE ignored, writing to a closed socket fails with EPIPE instead of ending the process.
void ignoreBrokenPipes() {
    ::signal(SIGPIPE, SIG_IGN);
}

void closeSocket(int socket) {
    ::shutdown(socket, SHUT_RDWR);
    ::close(socket);
}

// Echo is turned off, and the prompt shown, only when standard input is a terminal. A trailing CR
// from CRLF input is removed before the length check.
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
    // The temporary file sits in the same folder, so rename or link never crosses filesystems.
    // mkostemp fills in the X characters and creates the file with mode 0600.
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
    // Short writes are continued and EINTR is retried. A zero-byte write counts as failure so the
    // loop cannot spin.
    for (std::size_t done = 0; done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return failed("cannot write " + temporary);
        done += static_cast<std::size_t>(n);
    }
    if (::fchmod(fd, static_cast<mode_t>(mode)) != 0)
        return failed("cannot set the mode of " + temporary);
    // Contents reach the disk before the file takes its name, so the name never shows a partly
    // written file.
    if (::fsync(fd) != 0) return failed("cannot write " + temporary);
    if (::close(fd) != 0) {
        error = "cannot write " + temporary + ": " + std::strerror(errno);
        ::unlink(temporary.c_str());
        return false;
    }
    // link() fails on an existing name, so a file that appeared meanwhile is never replaced.
    const int placed = replace ? ::rename(temporary.c_str(), path.c_str())
                               : ::link(temporary.c_str(), path.c_str());
    // errno is saved first because unlink below may change it.
    const int placeError = errno;
    // After a link the temporary name is a second name and is removed; after a rename it is
    // already gone.
    if (!replace || placed != 0) ::unlink(temporary.c_str());
    if (placed != 0) {
        error = placeError == EEXIST
                    ? path.string() + " exists already"
                    : "cannot write " + path.string() + ": " + std::strerror(placeError);
        return false;
    }
    // Syncing the folder makes the new name itself durable. A failure here is ignored because the
    // file is already in place.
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
        // ending_ tells the destructor's wake-up apart from a real stop signal, so onStop never
        // runs during destruction.
        if (!ending_) onStop();
    });
}

StopSignals::~StopSignals() {
    ending_ = true;
    // Wakes the thread waiting in sigwait for this very signal; it is never delivered as such.
    pthread_kill(thread_.native_handle(), SIGTERM);  // NOLINT(bugprone-bad-signal-to-kill-thread)
    thread_.join();
}

}  // namespace qbt::server::platform
