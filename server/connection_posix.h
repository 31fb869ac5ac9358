#pragma once
// One connection of the listener (POSIX), and the stream through which httplib reads its request
// and writes its answer.

#include <httplib.h>

#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>

namespace qbt::server {

using Clock = std::chrono::steady_clock;

// Answers bigger than this are written by the worker itself, as they are made.
constexpr std::size_t maxBufferedAnswer = 64 * 1024;

struct Connection {
    enum class Phase { Reading, Working, Writing, Lingering };
    int fd = -1;
    std::string peer;
    int peerPort = 0;
    bool capped = true;
    Phase phase = Phase::Reading;
    Clock::time_point deadline;
    Clock::time_point accepted;
    std::string in;
    std::size_t headEnd = 0;  // 0: the head is not complete yet
    std::size_t bodySize = 0;
    std::string out;
    std::size_t sent = 0;
    Clock::time_point sendAt;
    bool answered = false;  // the worker wrote the answer itself
    std::size_t discarded = 0;
};

// The peer's address as text (IPv4 in IPv6 written as IPv4), and its port.
std::string peerText(const sockaddr_storage& address, int& port);
// Waits until the socket takes more bytes; false when it did not within wait.
bool waitWritable(int fd, std::chrono::milliseconds wait);

// The request read whole, for httplib; the answer goes into memory, or straight to the socket
// once it outgrows maxBufferedAnswer (downloads).
class RequestStream final : public httplib::Stream {
  public:
    RequestStream(Connection& c, std::chrono::milliseconds writeWait, const std::atomic<bool>& stop)
        : c_(c), writeWait_(writeWait), stopping_(stop) {}

    bool is_readable() const override { return read_ < c_.in.size(); }
    bool is_writable() const override { return !stopping_; }

    ssize_t read(char* ptr, size_t size) override {
        const std::size_t count = std::min(size, c_.in.size() - read_);
        std::memcpy(ptr, c_.in.data() + read_, count);
        read_ += count;
        return static_cast<ssize_t>(count);
    }

    ssize_t write(const char* ptr, size_t size) override {
        if (!c_.answered) {
            c_.out.append(ptr, size);
            if (c_.out.size() <= maxBufferedAnswer) return static_cast<ssize_t>(size);
            c_.answered = true;
            const std::string pending = std::move(c_.out);
            c_.out.clear();
            return sendAll(pending.data(), pending.size()) ? static_cast<ssize_t>(size) : -1;
        }
        return sendAll(ptr, size) ? static_cast<ssize_t>(size) : -1;
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        ip = c_.peer;
        port = c_.peerPort;
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override {
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        if (::getsockname(c_.fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            ip = peerText(address, port);
    }
    int socket() const override { return c_.fd; }

  private:
    // Each write waits at most writeWait: a client that stops reading costs its answer only.
    bool sendAll(const char* data, std::size_t size);

    Connection& c_;
    std::chrono::milliseconds writeWait_;
    const std::atomic<bool>& stopping_;
    std::size_t read_ = 0;
};

}  // namespace qbt::server
