#pragma once
// The connections of the server: accepts them, reads each request whole (head and body) without
// a thread per connection, and only then hands it to a worker (or answers it on the loop, for
// quick handlers). A slow or silent client therefore holds a few kilobytes and a file descriptor,
// never a thread; it is cut when its head is not in after headTime, its body after requestTime,
// or when it stops taking its answer. A connection carries up to keepAliveRequests requests one
// after the other; between them it waits at most headTime for the next head.
//
// Caps: perSource open connections per peer address (peers listed as uncapped, such as the
// reverse proxy, count towards the total only) and total open connections; a connection over a
// cap is closed at once.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace httplib {
class Stream;
}  // namespace httplib

namespace qbt::server {

struct ListenerLimits {
    std::chrono::milliseconds headTime{5000};      // from the accept to the end of the head
    std::chrono::milliseconds requestTime{10000};  // from the accept to the end of the body
    std::chrono::milliseconds answerTime{10000};   // for a buffered answer to leave
    std::chrono::milliseconds writeWait{5000};     // per write of a streamed answer
    std::size_t maxHead = 16 * 1024;
    std::size_t maxBody = 4096;
    int perSource = 8;
    int total = 256;
    int workers = 16;  // 0: requests are answered on the listening loops (quick handlers)
    int loops = 1;     // listening loops, each on a thread of its own; several only without workers
    int keepAliveRequests = 1;  // 1: each connection carries one request
};

class Listener {
  public:
    // Runs one request on a worker: the stream reads its head and body and takes its answer.
    // last: the connection closes after this answer, which says so. Returns whether the
    // connection may carry another request (the client did not ask to close it).
    using Handler = std::function<bool(httplib::Stream& stream, bool last)>;

    Listener(ListenerLimits limits, std::vector<std::string> uncappedPeers, Handler handler);
    ~Listener();
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    // Listens on host:port (port 0: any free port): the port, or -1 with a reason in error.
    int bind(const std::string& host, int port, std::string& error);
    // Serves until stop(); returns at once when stop() came first.
    void run();
    // From any thread.
    void stop();

  private:
    struct State;
    std::unique_ptr<State> state_;
};

// From a handler: its answer leaves after this delay, without holding the worker meanwhile.
void delayAnswer(std::chrono::milliseconds delay);

// From a handler, once it has written its answer's head: takes fileFd and sends length bytes of
// it from offset after the head, straight from the page cache, as the client takes them (no
// copy, no thread held). False when the answer cannot carry them; the answer is then cut.
bool sendFileAfter(int fileFd, std::uint64_t offset, std::uint64_t length);

// A listening socket that no client can ever reach (a local socket whose name is gone), or -1.
int unreachableListeningSocket();

// "HOST:PORT" or "[IPv6]:PORT" (an IPv6 address always in brackets), PORT 0 to 65535.
bool parseListen(const std::string& text, std::string& host, int& port);

}  // namespace qbt::server
