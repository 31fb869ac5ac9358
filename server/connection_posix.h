#pragma once
// One connection of the listener (POSIX), and the stream through which httplib reads its request
// and writes its answer.

#include <httplib.h>

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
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
    std::string next;  // what the client sent after this request (the start of the next one)
    int requests = 0;
    std::string out;
    std::size_t sent = 0;
    Clock::time_point sendAt;
    bool answered = false;  // the worker wrote the answer itself
    int status = 0;         // of the answer, from its first line
    bool again = false;     // the connection waits for another request after this answer
    // A file's bytes that follow out (sendFile): sent by the listener as the client takes them.
    int bodyFd = -1;
    std::uint64_t bodyAt = 0;
    std::uint64_t bodyLeft = 0;
    std::size_t discarded = 0;
    std::uint32_t watched = 0;  // the events its loop watches it for
    std::string local;          // our address on this connection, once asked for
    int localPort = 0;

    void closeBody() {
        if (bodyFd >= 0) ::close(bodyFd);
        bodyFd = -1;
        bodyLeft = 0;
    }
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
        if (c_.status == 0) c_.status = statusOf(ptr, size);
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
        if (c_.local.empty()) {
            sockaddr_storage address{};
            socklen_t length = sizeof address;
            if (::getsockname(c_.fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
                c_.local = peerText(address, c_.localPort);
        }
        ip = c_.local;
        port = c_.localPort;
    }
    int socket() const override { return c_.fd; }

    // Takes fileFd: length bytes of it from offset follow the answer so far. The listener sends
    // them after the head, as the client takes them, unless the answer is already on its way
    // (then they go now).
    bool sendFile(int fileFd, std::uint64_t offset, std::uint64_t length);

  private:
    static int statusOf(const char* head, std::size_t size);

    // Each write waits at most writeWait: a client that stops reading costs its answer only.
    bool sendAll(const char* data, std::size_t size);

    Connection& c_;
    std::chrono::milliseconds writeWait_;
    const std::atomic<bool>& stopping_;
    std::size_t read_ = 0;
};

}  // namespace qbt::server
