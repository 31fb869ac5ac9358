// POSIX part of the listener: an event loop for all reading and delayed writing, a fixed pool of
// workers for the requests read whole; or, for quick handlers, an event loop per core that also
// answers the requests it has read.
#include "listener.h"

#include "connection_posix.h"

#include "security_log.h"

#include <httplib.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <unordered_map>

namespace qbt::server {

namespace {

using Clock = std::chrono::steady_clock;
using securitylog::Priority;

// The delay and stream of the request this thread is serving: serve() sets them, and delayAnswer
// and sendFileAfter use them from inside the handler.
thread_local std::chrono::milliseconds answerDelay{0};
thread_local RequestStream* currentStream = nullptr;

// After a shutdown the client has lingerTime, and at most maxDiscarded further bytes that are read
// and dropped, before the connection closes.
constexpr std::chrono::milliseconds lingerTime{2000};
constexpr std::size_t maxDiscarded = 64 * 1024;

// Written by the loop itself, with no handler, when no end of the head appears within maxHead
// bytes.
const std::string headTooLarge =
    "HTTP/1.1 431 Request Header Fields Too Large\r\nConnection: close\r\n"
    "Content-Type: application/json\r\nContent-Length: 12\r\n\r\n{\"ok\":false}";

char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Drops leading spaces and tabs, and trailing spaces, tabs and the CR of a CRLF line.
std::string trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
        text.remove_suffix(1);
    return std::string(text);
}

}  // namespace

// serve() reads this after the handler returns and sets sendAt to now plus the delay.
void delayAnswer(std::chrono::milliseconds delay) {
    answerDelay = delay;
}

// Outside a handler there is no stream, so the descriptor is closed and false is returned.
bool sendFileAfter(int fileFd, std::uint64_t offset, std::uint64_t length) {
    if (!currentStream) {
        ::close(fileFd);
        return false;
    }
    return currentStream->sendFile(fileFd, offset, length);
}

// Binds a Unix socket in a fresh temporary folder, then removes the name and the folder; the
// listening descriptor stays valid, but no path leads to it.
int unreachableListeningSocket() {
    const char* base = std::getenv("TMPDIR");
    std::string folder = std::string(base && *base ? base : "/tmp") + "/qbt_server_XXXXXX";
    if (!::mkdtemp(folder.data())) return -1;
    const std::string path = folder + "/s";
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path must fit in sun_path together with its terminating zero.
    bool ok = fd >= 0 && path.size() < sizeof address.sun_path;
    if (ok) {
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        ok = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
             ::listen(fd, 1) == 0;
    }
    ::unlink(path.c_str());
    ::rmdir(folder.c_str());
    if (!ok && fd >= 0) ::close(fd);
    return ok ? fd : -1;
}

// Connections move by value between owners: a loop keeps them in open, jobs carries them to a
// worker, and done brings them back. wake is a pipe whose read end each loop watches, so workers
// and stop() can end an epoll_wait.
struct Listener::State {
    ListenerLimits limits;
    std::set<std::string> uncapped;
    Handler handler;
    int listenFd = -1;
    int wake[2] = {-1, -1};
    std::atomic<bool> stopping{false};

    std::mutex jobsMutex;
    std::condition_variable jobsChanged;
    std::deque<Connection> jobs;
    std::mutex doneMutex;
    std::vector<Connection> done;
    std::vector<std::thread> workers;

    std::vector<std::thread> loops;
    // The caps, shared by the loops.
    std::mutex capsMutex;
    // Entries at zero are erased, so the map holds only peers that have live capped connections.
    std::map<std::string, int> perSource;
    int total = 0;

    // Each loop's connections, owned by that loop only, and what it watches them for.
    using Open = std::unordered_map<int, Connection>;
    struct Loop {
        int poller = -1;  // epoll
        Open open;
    };

    // Watches the connection for events (0: not at all, while a worker has it or its answer
    // waits).
    static void watch(Loop& loop, Connection& c, std::uint32_t events) {
        if (events == c.watched) return;
        epoll_event e{};
        e.events = events;
        e.data.fd = c.fd;
        // watched 0 means not registered, so a change from 0 adds, a change to 0 deletes and any
        // other change modifies; a delete counts even when epoll_ctl fails.
        const int op = c.watched == 0 ? EPOLL_CTL_ADD : events == 0 ? EPOLL_CTL_DEL : EPOLL_CTL_MOD;
        if (::epoll_ctl(loop.poller, op, c.fd, &e) == 0 || op == EPOLL_CTL_DEL) c.watched = events;
    }

    void wakeUp() {
        const char byte = 1;
        // The pipe is nonblocking; if it is full, a byte is already pending and will wake the
        // loop.
        [[maybe_unused]] const ssize_t n = ::write(wake[1], &byte, 1);
    }

    // Undoes an accept: closes the socket and any pending file, and returns the connection's share
    // of both caps.
    void release(Connection& c) {
        ::close(c.fd);
        c.closeBody();
        std::lock_guard lock(capsMutex);
        --total;
        if (c.capped) {
            const auto found = perSource.find(c.peer);
            if (found != perSource.end() && --found->second <= 0) perSource.erase(found);
        }
    }

    void acceptAll(Loop& loop) {
        // At most 64 accepts per round; the listening socket is level-triggered, so the rest are
        // reported again on the next wait.
        for (int i = 0; i < 64; ++i) {
            sockaddr_storage address{};
            socklen_t length = sizeof address;
            const int fd = ::accept4(listenFd, reinterpret_cast<sockaddr*>(&address), &length,
                                     SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd < 0) return;
            Connection c;
            c.fd = fd;
            c.peer = peerText(address, c.peerPort);
            c.capped = !uncapped.count(c.peer);
            const char* over = nullptr;
            {
                std::lock_guard lock(capsMutex);
                if (total >= limits.total)
                    over = "total_cap";
                else if (c.capped && perSource[c.peer] >= limits.perSource)
                    over = "source_cap";
                if (over) {
                    // perSource[c.peer] above created a zero entry for a new peer, which is
                    // removed when that peer is refused.
                    if (c.capped && perSource[c.peer] == 0) perSource.erase(c.peer);
                } else {
                    ++total;
                    if (c.capped) ++perSource[c.peer];
                }
            }
            if (over) {
                ::close(fd);
                securitylog::write(Priority::Warning, "connection_refused",
                                   {{"reason", over}, {"source", c.peer}});
                continue;
            }
            // TCP_NODELAY sends small answers at once instead of holding them for more bytes.
            const int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            c.accepted = Clock::now();
            // The first deadline covers the head only; scanHead extends it to requestTime once the
            // head is in.
            c.deadline = c.accepted + limits.headTime;
            loop.open.emplace(fd, std::move(c));
        }
    }

    // What the head says about the body: the bytes to wait for, or none when httplib refuses the
    // request before reading a body (chunked, several or oversized lengths) or the client waits
    // for "100 Continue" first.
    void studyHead(Connection& c) {
        int lengths = 0;
        std::string length;
        bool chunked = false;
        std::size_t expectBegin = 0, expectEnd = 0;
        std::string expect;
        // Skips the request line; headEnd was found at a newline, so one exists.
        std::size_t at = c.in.find('\n') + 1;
        while (at < c.headEnd) {
            std::size_t end = c.in.find('\n', at);
            if (end == std::string::npos || end >= c.headEnd) end = c.headEnd - 1;
            const std::string_view line(c.in.data() + at, end - at);
            const auto colon = line.find(':');
            if (colon != std::string_view::npos) {
                std::string name(line.substr(0, colon));
                std::transform(name.begin(), name.end(), name.begin(), lower);
                const std::string value = trimmed(line.substr(colon + 1));
                if (name == "content-length") {
                    ++lengths;
                    length = value;
                } else if (name == "transfer-encoding") {
                    chunked = true;
                } else if (name == "expect") {
                    expect = value;
                    std::transform(expect.begin(), expect.end(), expect.begin(), lower);
                    expectBegin = at;
                    expectEnd = end + 1;
                }
            }
            at = end + 1;
        }
        c.bodySize = 0;
        if (chunked || lengths > 1) return;
        if (lengths == 1) {
            // Nine digits at most keeps stoul in range; e.g. Content-Length: 5000 with maxBody
            // 4096 leaves bodySize 0, so the request goes out with only its head, for httplib to
            // refuse.
            if (length.empty() || length.size() > 9 ||
                !std::all_of(length.begin(), length.end(),
                             [](char d) { return d >= '0' && d <= '9'; }) ||
                std::stoul(length) > limits.maxBody)
                return;
            c.bodySize = std::stoul(length);
        }
        // Only when body bytes are still missing; a client that sent its body with the head gets
        // no 100.
        if (!expect.empty() && c.bodySize > 0 && c.in.size() < c.headEnd + c.bodySize) {
            if (expect != "100-continue") {
                c.bodySize = 0;  // httplib answers 417
                return;
            }
            // Answered here, so that waiting for the body costs no worker.
            static const std::string goOn = "HTTP/1.1 100 Continue\r\n\r\n";
            ::send(c.fd, goOn.data(), goOn.size(), MSG_NOSIGNAL);
            // The Expect line is cut from the head so httplib does not see it; headEnd shrinks by
            // the same length.
            c.in.erase(expectBegin, expectEnd - expectBegin);
            c.headEnd -= expectEnd - expectBegin;
        }
    }

    // A request read whole goes to a worker, or is answered here.
    void dispatch(Loop& loop, Connection&& c) {
        for (;;) {
            // Bytes past this request go to next; e.g. 300 bytes in, with headEnd 200 and bodySize
            // 50, leave 50 bytes in next.
            const std::size_t end = std::min(c.in.size(), c.headEnd + c.bodySize);
            c.next.assign(c.in, end);
            c.in.resize(end);
            c.phase = Connection::Phase::Working;
            if (limits.workers > 0) {
                // The socket is unwatched while a worker has the connection, so the loop gets no
                // events for a descriptor it no longer holds in open.
                watch(loop, c, 0);
                {
                    std::lock_guard lock(jobsMutex);
                    jobs.push_back(std::move(c));
                }
                jobsChanged.notify_one();
                return;
            }
            // Without workers the loop serves the request itself, and goes on at once while the
            // next pipelined request is already whole.
            serve(c);
            const After after = sendNow(c);
            if (after == After::Closed) return;
            if (after == After::Wait) break;
        }
        // The answer is waiting (a delay or a full socket) or the next request is partial, so the
        // loop takes the connection back.
        const int fd = c.fd;
        loop.open.emplace(fd, std::move(c));
    }

    enum class After { Wait, Next, Closed };

    // After the handler, on the loop: the answer goes out as far as the socket takes it now
    // (mostly all of it, without waiting for the loop to see the socket writable), or has gone.
    // Next: the connection's next request is already in whole. Closed: the connection ended.
    After sendNow(Connection& c) {
        // A streamed answer already left during the handler; only the reset for the next request
        // remains.
        if (c.answered) {
            finishAnswer(c);
            return requestComplete(c) ? After::Next : After::Wait;
        }
        c.phase = Connection::Phase::Writing;
        c.deadline = c.sendAt + limits.answerTime;
        // A delayed answer is not written yet; the loop watches nothing until sendAt and then
        // waits for EPOLLOUT.
        if (c.sendAt > Clock::now()) return After::Wait;
        if (!onWritable(c)) {
            release(c);
            return After::Closed;
        }
        return requestComplete(c) ? After::Next : After::Wait;
    }

    void serve(Connection& c) {
        answerDelay = std::chrono::milliseconds(0);
        {
            RequestStream stream(c, limits.writeWait, stopping);
            currentStream = &stream;
            // E.g. keepAliveRequests 1: the first request is already last, so again is always
            // false.
            const bool last = ++c.requests >= limits.keepAliveRequests;
            try {
                // Only a whole answer that refused nothing keeps the connection: after an error
                // the client's next bytes may not be where a request starts.
                c.again = handler(stream, last) && !last && c.status >= 200 && c.status < 400;
            } catch (...) {
                // Buffered output is dropped, so the client gets nothing more and the connection
                // lingers and closes.
                c.out.clear();
                c.closeBody();
                c.again = false;
            }
            currentStream = nullptr;
        }
        // Frees the request's memory; the pipelined rest stays in next.
        std::string().swap(c.in);
        // answerDelay was set by the handler, through delayAnswer, on this same thread.
        c.sendAt = Clock::now() + answerDelay;
    }

    void startWriting(Connection& c, const std::string& answer) {
        c.out = answer;
        c.sent = 0;
        c.sendAt = Clock::now();
        c.phase = Connection::Phase::Writing;
        c.deadline = c.sendAt + limits.answerTime;
    }

    void startLingering(Connection& c) {
        // The client reads the whole answer before it sees the end; closing with unread bytes
        // would reset the connection and could destroy the answer on its way.
        ::shutdown(c.fd, SHUT_WR);
        c.phase = Connection::Phase::Lingering;
        c.deadline = Clock::now() + lingerTime;
    }

    // Looks for the end of the head in what came in since from. False: nothing more to read
    // (the head is too large and a refusal is on its way).
    bool scanHead(Connection& c, std::size_t from) {
        // Backs up three bytes so that a terminator split across reads, such as CR LF CR followed
        // by LF, is still found.
        from = from >= 3 ? from - 3 : 0;
        const auto crlf = c.in.find("\r\n\r\n", from);
        const auto lf = c.in.find("\n\n", from);
        // Whichever terminator comes first wins; a head of bare LF lines ends at its blank line
        // too.
        if (crlf != std::string::npos && (lf == std::string::npos || crlf < lf))
            c.headEnd = crlf + 4;
        else if (lf != std::string::npos)
            c.headEnd = lf + 2;
        // An end found past maxHead counts as not found; while fewer than maxHead bytes are in,
        // reading goes on.
        if (c.headEnd == 0 || c.headEnd > limits.maxHead) {
            c.headEnd = 0;
            if (c.in.size() < limits.maxHead) return true;
            securitylog::write(
                Priority::Warning, "request_refused",
                {{"status", "431"}, {"reason", "head_too_large"}, {"source", c.peer}});
            startWriting(c, headTooLarge);
            // again is false, so after the 431 has been written the connection lingers and closes.
            return false;
        }
        studyHead(c);
        // The deadline becomes requestTime after the accept, and now covers the body as well.
        c.deadline = c.accepted + limits.requestTime;
        return true;
    }

    // in may hold more than this request: the start of the next one.
    bool requestComplete(const Connection& c) const {
        return c.phase == Connection::Phase::Reading && c.headEnd != 0 &&
               c.in.size() >= c.headEnd + c.bodySize;
    }

    // False: the connection is finished and closed.
    bool onReadable(Connection& c) {
        char buffer[16384];
        // Limits what one connection buffers to maxHead plus maxBody plus one buffer; once room is
        // 0, recv asks for 0 bytes, returns 0, and the connection is closed.
        const std::size_t room = limits.maxHead + limits.maxBody + sizeof buffer - c.in.size();
        const ssize_t n = ::recv(c.fd, buffer, std::min(sizeof buffer, room), 0);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return true;
        // While lingering, bytes are read only to be dropped, up to maxDiscarded; the end of the
        // stream closes the connection.
        if (c.phase == Connection::Phase::Lingering) {
            if (n <= 0) return false;
            c.discarded += static_cast<std::size_t>(n);
            return c.discarded < maxDiscarded;
        }
        if (n <= 0) return false;
        const std::size_t before = c.in.size();
        c.in.append(buffer, static_cast<std::size_t>(n));
        // Once headEnd is set, body bytes are just appended, and requestComplete decides when the
        // request is whole.
        if (c.headEnd == 0) scanHead(c, before);
        return true;
    }

    // False: the connection is finished and closed.
    bool onWritable(Connection& c) {
        // A file's bytes follow the head in the same packets.
        const int more = c.bodyLeft > 0 ? MSG_MORE : 0;
        // A full socket returns true, and the next EPOLLOUT resumes from c.sent.
        while (c.sent < c.out.size()) {
            const ssize_t n =
                ::send(c.fd, c.out.data() + c.sent, c.out.size() - c.sent, MSG_NOSIGNAL | more);
            if (n > 0) {
                c.sent += static_cast<std::size_t>(n);
            } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
                return true;
            } else {
                return false;
            }
        }
        while (c.bodyLeft > 0) {
            auto at = static_cast<off_t>(c.bodyAt);
            const ssize_t n =
                ::sendfile(c.fd, c.bodyFd, &at, std::min<std::uint64_t>(c.bodyLeft, 1u << 30));
            if (n > 0) {
                c.bodyAt += static_cast<std::uint64_t>(n);
                c.bodyLeft -= static_cast<std::uint64_t>(n);
                // A long download is cut only when the client stops taking it.
                c.deadline = std::max(c.deadline, Clock::now() + limits.writeWait);
            } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
                return true;
            } else {
                return false;  // an error, or the file is shorter than it was
            }
        }
        // Both parts have left, so the file is closed and the buffer freed before the connection
        // lingers or waits for its next request.
        c.closeBody();
        std::string().swap(c.out);
        finishAnswer(c);
        return true;
    }

    // The answer has left: the connection waits for the next request, or closes.
    void finishAnswer(Connection& c) {
        if (!c.again) return startLingering(c);
        // A pipelined request already received becomes the input and is scanned now, since no read
        // event may come for it.
        c.in = std::move(c.next);
        c.next.clear();
        c.headEnd = 0;
        c.bodySize = 0;
        c.out.clear();
        c.sent = 0;
        c.answered = false;
        c.status = 0;
        c.again = false;
        c.phase = Connection::Phase::Reading;
        // The head deadline restarts from now, as if the connection had just been accepted.
        c.accepted = Clock::now();
        c.deadline = c.accepted + limits.headTime;
        if (!c.in.empty()) scanHead(c, 0);
    }

    void takeFinished(Loop& loop) {
        char bytes[256];
        // Drains every wake byte, so wakes from several workers need only one pass over done.
        while (::read(wake[0], bytes, sizeof bytes) > 0) {
        }
        std::vector<Connection> finished;
        {
            std::lock_guard lock(doneMutex);
            finished.swap(done);
        }
        for (Connection& c : finished) {
            const After after = sendNow(c);
            // Next: the answer has left and a whole pipelined request waits, so it goes straight
            // back to dispatch; Closed connections were already released in sendNow.
            if (after == After::Next) {
                dispatch(loop, std::move(c));
            } else if (after == After::Wait) {
                const int fd = c.fd;
                loop.open.emplace(fd, std::move(c));
            }
        }
    }

    void cutExpired(Open& open, Clock::time_point now) {
        for (auto it = open.begin(); it != open.end();) {
            Connection& c = it->second;
            if (c.deadline > now) {
                ++it;
                continue;
            }
            // A kept-alive connection waiting quietly for its next request is cut without a log
            // entry; only clients stalled mid-request are logged.
            const bool idle = c.requests > 0 && c.in.empty();
            if (c.phase == Connection::Phase::Reading && !idle)
                securitylog::write(Priority::Notice, "connection_cut",
                                   {{"reason", c.headEnd == 0 ? "head_deadline" : "body_deadline"},
                                    {"source", c.peer}});
            release(c);
            it = open.erase(it);
        }
    }

    void work() {
        for (;;) {
            Connection c;
            {
                std::unique_lock lock(jobsMutex);
                // Once stopping is set a worker quits even with jobs left; finish() closes those.
                jobsChanged.wait(lock, [&] { return stopping || !jobs.empty(); });
                if (stopping) return;
                c = std::move(jobs.front());
                jobs.pop_front();
            }
            serve(c);
            {
                std::lock_guard lock(doneMutex);
                done.push_back(std::move(c));
            }
            // The byte on the wake pipe makes the loop run takeFinished, which picks up this
            // connection.
            wakeUp();
        }
    }

    void loop() {
        Loop loop;
        loop.poller = ::epoll_create1(EPOLL_CLOEXEC);
        if (loop.poller < 0) {
            stopping = true;
            return;
        }
        Open& open = loop.open;
        for (const int fd : {listenFd, wake[0]}) {
            epoll_event e{};
            // Only one of the loops wakes for a new connection.
            e.events = fd == listenFd ? EPOLLIN | EPOLLEXCLUSIVE : EPOLLIN;
            e.data.fd = fd;
            ::epoll_ctl(loop.poller, EPOLL_CTL_ADD, fd, &e);
        }
        std::vector<epoll_event> events(64);
        while (!stopping) {
            const Clock::time_point now = Clock::now();
            Clock::time_point next = now + std::chrono::seconds(1);
            // Each round resets what every connection is watched for and finds the earliest
            // deadline or sendAt; no wait lasts longer than about a second.
            for (auto& [fd, c] : open) {
                std::uint32_t wanted = EPOLLIN;
                if (c.phase == Connection::Phase::Writing) {
                    // A writer whose sendAt is still ahead is unwatched, so a writable socket does
                    // not spin the loop.
                    wanted = c.sendAt <= now ? std::uint32_t{EPOLLOUT} : 0;
                    if (c.sendAt > now) next = std::min(next, c.sendAt);
                }
                watch(loop, c, wanted);
                next = std::min(next, c.deadline);
            }
            const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next - now);
            // duration_cast truncates, so one extra millisecond keeps the wait from ending just
            // before a deadline; e.g. 5 ms ahead waits 6, and a deadline already past waits 0.
            const int ready =
                ::epoll_wait(loop.poller, events.data(), static_cast<int>(events.size()),
                             static_cast<int>(std::max<long>(wait.count() + 1, 0)));
            if (ready < 0 && errno != EINTR) break;
            if (stopping) break;
            bool accepting = false, finishing = false;
            for (int i = 0; i < ready; ++i) {
                const int fd = events[static_cast<std::size_t>(i)].data.fd;
                if (fd == listenFd) {
                    accepting = true;
                    continue;
                }
                if (fd == wake[0]) {
                    finishing = true;
                    continue;
                }
                const auto found = open.find(fd);
                if (found == open.end()) continue;
                Connection& c = found->second;
                bool keep = true;
                if (c.phase == Connection::Phase::Writing)
                    keep = onWritable(c);
                else
                    keep = onReadable(c);
                // A whole request leaves open before dispatch, because dispatch may hand it to a
                // worker or emplace it again under the same descriptor.
                if (keep && requestComplete(c)) {
                    Connection moved = std::move(c);
                    open.erase(found);
                    dispatch(loop, std::move(moved));
                    continue;
                }
                if (!keep) {
                    release(c);
                    open.erase(found);
                }
            }
            if (finishing) takeFinished(loop);
            if (accepting) acceptAll(loop);
            // A fresh time is taken, since handling the events may have taken a while.
            cutExpired(open, Clock::now());
        }
        // On stop the loop closes its own connections directly, without returning their caps.
        for (auto& [fd, c] : open) {
            ::close(fd);
            c.closeBody();
        }
        ::close(loop.poller);
    }

    // Called from run() and from the destructor; workers are joined before jobs and done are
    // touched, so no worker still holds them.
    void finish() {
        stopping = true;
        jobsChanged.notify_all();
        for (std::thread& t : workers) t.join();
        workers.clear();
        for (Connection& c : jobs) {
            ::close(c.fd);
            c.closeBody();
        }
        jobs.clear();
        for (Connection& c : done) {
            ::close(c.fd);
            c.closeBody();
        }
        done.clear();
    }
};

Listener::Listener(ListenerLimits limits, std::vector<std::string> uncappedPeers, Handler handler)
    : state_(std::make_unique<State>()) {
    state_->limits = limits;
    state_->uncapped.insert(uncappedPeers.begin(), uncappedPeers.end());
    state_->handler = std::move(handler);
    // A failed pipe leaves both ends at -1, which bind reports as an error.
    if (::pipe2(state_->wake, O_NONBLOCK | O_CLOEXEC) != 0) state_->wake[0] = state_->wake[1] = -1;
}

Listener::~Listener() {
    state_->finish();
    if (state_->listenFd >= 0) ::close(state_->listenFd);
    for (const int fd : state_->wake)
        if (fd >= 0) ::close(fd);
}

int Listener::bind(const std::string& host, int port, std::string& error) {
    if (state_->wake[0] < 0) {
        error = "cannot make a pipe";
        return -1;
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // AI_NUMERICSERV because the service is always the port number written as text.
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    if (const int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found); rc != 0) {
        error = "cannot resolve " + host + ": " + gai_strerror(rc);
        return -1;
    }
    int fd = -1;
    // Tries each resolved address until one binds and listens; error keeps the reason for the last
    // failure.
    for (addrinfo* a = found; a && fd < 0; a = a->ai_next) {
        fd = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) continue;
        const int one = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (::bind(fd, a->ai_addr, a->ai_addrlen) != 0 || ::listen(fd, 512) != 0) {
            error = std::strerror(errno);
            ::close(fd);
            fd = -1;
        }
    }
    ::freeaddrinfo(found);
    if (fd < 0) {
        if (error.empty()) error = "no address";
        return -1;
    }
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    int bound = -1;
    // getsockname gives the real port, so a request for port 0 returns the port the system chose.
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        peerText(address, bound);
    state_->listenFd = fd;
    return bound;
}

void Listener::run() {
    if (state_->stopping || state_->listenFd < 0) return;
    State* s = state_.get();
    for (int i = 0; i < s->limits.workers; ++i) s->workers.emplace_back([s] { s->work(); });
    // Several loops only when they answer themselves: the workers' answers come back to one.
    const int loops = s->limits.workers > 0 ? 1 : std::max(1, s->limits.loops);
    for (int i = 1; i < loops; ++i) s->loops.emplace_back([s] { s->loop(); });
    s->loop();
    // When the caller's loop ends, stopping makes the other loops end too.
    s->stopping = true;
    for (std::thread& t : s->loops) t.join();
    s->loops.clear();
    s->finish();
}

void Listener::stop() {
    // Wakes the workers and writes to the wake pipe; loops that miss the byte still see stopping
    // once their wait of at most about a second ends.
    state_->stopping = true;
    state_->jobsChanged.notify_all();
    state_->wakeUp();
}

}  // namespace qbt::server
