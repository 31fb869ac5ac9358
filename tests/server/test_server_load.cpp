// The real QBT_Server under hostile load from several loopback addresses (each stands for a client
// machine): slow clients, connection caps, a login flood.
#include "server_process.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <sstream>
#include <thread>

namespace qbt::server::test {
namespace {

using Clock = std::chrono::steady_clock;

const std::string probeRequest = "GET /api/date HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
const std::string refusal = R"({"ok":false})";

std::string source(int third, int fourth) {
    return "127.0." + std::to_string(third) + "." + std::to_string(fourth);
}

// True while the server keeps the connection open (nothing to read, no end seen).
bool stillOpen(int socket) {
    char byte;
    const ssize_t n = recv(socket, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
}

std::size_t countLines(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
        if (line.find(part) != std::string::npos) ++count;
    return count;
}

class Sockets {
  public:
    ~Sockets() {
        for (const int s : all) close(s);
    }
    int open(const std::string& from, int port) {
        const int s = connectFrom(from, port);
        if (s >= 0) all.push_back(s);
        return s;
    }
    std::vector<int> all;
};

class ServerLoadTest : public ::testing::Test {
  protected:
    void start(const std::vector<std::string>& arguments = {}) {
        server = std::make_unique<ServerProcess>(dir.path() / "data", dir.path(), arguments);
        ASSERT_GT(server->port(), 0);
    }
    void TearDown() override {
        if (!server) return;
        EXPECT_EQ(server->stop(SIGTERM), 0) << server->output();
        for (const char* report : {"AddressSanitizer", "LeakSanitizer", "runtime error:"})
            EXPECT_EQ(server->output().find(report), std::string::npos) << server->output();
    }
    int probe(const std::string& from) {
        return statusOf(
            exchange(server->port(), probeRequest, std::chrono::seconds(30), 1 << 20, from));
    }

    TempDir dir;
    std::unique_ptr<ServerProcess> server;
};

TEST_F(ServerLoadTest, SlowClientsAreCutAfterTheirDeadlineAndHoldNobodyUp) {
    start();
    Sockets slow;
    // 32 heads trickled byte by byte, and 4 complete heads whose bodies trickle, from 36 sources.
    for (int i = 0; i < 32; ++i) {
        const int s = slow.open(source(0, 100 + i), server->port());
        ASSERT_GE(s, 0);
        ASSERT_EQ(send(s, "GET /api/date HTTP/1.1\r\n", 24, MSG_NOSIGNAL), 24);
    }
    const std::string head =
        "POST /api/login HTTP/1.1\r\nHost: 127.0.0.1\r\n"
        "Content-Type: application/json\r\nContent-Length: 100\r\n\r\n{";
    for (int i = 0; i < 4; ++i) {
        const int s = slow.open(source(0, 140 + i), server->port());
        ASSERT_GE(s, 0);
        ASSERT_EQ(send(s, head.data(), head.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(head.size()));
    }
    const auto trickle = [&] {
        for (const int s : slow.all) send(s, "x", 1, MSG_NOSIGNAL);
    };
    // Others are answered while every slow client is still connected.
    for (int round = 0; round < 3; ++round) {
        trickle();
        EXPECT_EQ(probe(source(0, 2)), 200);
        for (const int s : slow.all) EXPECT_TRUE(stillOpen(s));
    }
    // Then the server cuts them all, however they keep sending.
    const auto deadline = Clock::now() + std::chrono::seconds(40);
    std::size_t open = slow.all.size();
    while (open > 0 && Clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        trickle();
        open = static_cast<std::size_t>(std::count_if(slow.all.begin(), slow.all.end(), stillOpen));
    }
    EXPECT_EQ(open, 0u);
    const std::string log = server->output();
    EXPECT_EQ(countLines(log, R"(event=connection_cut reason="head_deadline")"), 32u) << log;
    EXPECT_EQ(countLines(log, R"(event=connection_cut reason="body_deadline")"), 4u) << log;
    EXPECT_EQ(probe(source(0, 2)), 200);
}

TEST_F(ServerLoadTest, CapsConnectionsPerSourceAndInTotal) {
    start({"--trusted-proxy", "127.0.0.9"});
    Sockets idle;
    // Eight open connections from one source are its limit; a ninth is closed unanswered.
    for (int i = 0; i < 8; ++i) ASSERT_GE(idle.open(source(0, 5), server->port()), 0);
    EXPECT_EQ(probe(source(0, 5)), 0);
    EXPECT_EQ(probe(source(0, 6)), 200);
    // The trusted proxy carries many clients: only the total counts for it.
    for (int i = 0; i < 12; ++i) ASSERT_GE(idle.open(source(0, 9), server->port()), 0);
    EXPECT_EQ(probe(source(0, 9)), 200);
    // 256 in all: 20 so far, 236 more from sources of eight each.
    for (int i = 0; i < 236; ++i) ASSERT_GE(idle.open(source(1, 1 + i / 8), server->port()), 0);
    EXPECT_EQ(probe(source(0, 7)), 0);
    for (const int s : idle.all) EXPECT_TRUE(stillOpen(s));
    // The server closes a refused connection first and logs it then: the line may follow a moment
    // after the client saw the close.
    std::string log = server->output();
    for (int i = 0; i < 100 && countLines(log, "total_cap") == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        log = server->output();
    }
    EXPECT_EQ(countLines(log, R"(event=connection_refused reason="source_cap" source="127.0.0.5")"),
              1u)
        << log;
    EXPECT_EQ(countLines(log, R"(event=connection_refused reason="total_cap" source="127.0.0.7")"),
              1u)
        << log;
    // Room again once they have gone.
    for (const int s : idle.all) close(s);
    idle.all.clear();
    int status = 0;
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    while ((status = probe(source(0, 7))) != 200 && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(status, 200);
}

TEST_F(ServerLoadTest, ALoginFloodGetsBusyAnswersWhileACleanSourceGoesFirst) {
    const ProgramOutput added = runServerProgram(
        {"add-member", "--data", (dir.path() / "data").string(), "bob", "Bob School"},
        "Bob-Pw-1\n");
    ASSERT_EQ(added.exitCode, 0) << added.output;
    start();
    const auto login = [&](const std::string& account, const std::string& password,
                           const std::string& from) {
        const std::string body =
            R"({"account":")" + account + R"(","password":")" + password + "\"}";
        return exchange(server->port(), jsonPost("/api/login", body), std::chrono::seconds(30),
                        1 << 20, from);
    };
    // Ten flooding sources, each with a failure on record; four clients each, at most 12 logins
    // per client, every one for another account so that no attempt waits for another.
    constexpr int sources = 10, perSource = 4, perClient = 12;
    for (int s = 0; s < sources; ++s) login("warm-up", "x", source(0, 10 + s));
    std::atomic<bool> stop{false};
    std::atomic<int> busy{0}, refused{0}, other{0};
    std::atomic<bool> retryAfter{true};
    std::vector<std::thread> flood;
    for (int c = 0; c < sources * perSource; ++c)
        flood.emplace_back([&, c] {
            for (int k = 0; k < perClient && !stop; ++k) {
                const std::string answer =
                    login("nobody-" + std::to_string(c) + "-" + std::to_string(k), "guess",
                          source(0, 10 + c % sources));
                if (statusOf(answer) == 503 && bodyOf(answer) == refusal) {
                    ++busy;
                    if (answer.find("\r\nRetry-After: ") == std::string::npos) retryAfter = false;
                } else if (statusOf(answer) == 200 && bodyOf(answer) == refusal) {
                    ++refused;
                } else {
                    ++other;
                }
            }
        });
    // Once the server turns logins away, the real user from its own machine still gets in.
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while (countLines(server->output(), "event=login_busy") == 0 && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(bodyOf(login("bob", "bob-pw-1", source(0, 2))),
                  R"({"ok":true,"schoolName":"Bob School"})");
    stop = true;
    for (std::thread& t : flood) t.join();
    EXPECT_GT(busy.load(), 0);
    EXPECT_GT(refused.load(), 0);
    EXPECT_EQ(other.load(), 0);
    EXPECT_TRUE(retryAfter.load());
    EXPECT_GT(countLines(server->output(), "event=login_busy"), 0u);
}

}  // namespace
}  // namespace qbt::server::test
