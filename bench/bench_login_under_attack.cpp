// The real user's login against the real QBT_Server, on a quiet server and under attack: 48
// clients flooding logins with wrong passwords and 32 slow clients holding connections open by
// sending a header byte a second (reconnecting when cut). Every client machine is a loopback
// address of its own. Prints the real user's login latency and the /api/date latency for both,
// what became of the hostile requests (answered 200 {"ok":false}, busy 503, no answer: a
// connection over the cap), how many slow connections were cut, and the server's peak resident
// memory (VmHWM). Each scenario gets a fresh server and data folder.
#include "server_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace qbt::bench;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int realLogins = 40;
constexpr int floodClients = 48;
constexpr int slowClients = 32;
const std::string account = "teacher";
const std::string password = "Real-Password-1";

int connectFrom(const std::string& source, int port) {
    const int sock = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{}, remote{};
    local.sin_family = remote.sin_family = AF_INET;
    inet_pton(AF_INET, source.c_str(), &local.sin_addr);
    remote.sin_port = htons(static_cast<uint16_t>(port));
    remote.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (sock < 0 || bind(sock, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        connect(sock, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0) {
        if (sock >= 0) close(sock);
        return -1;
    }
    return sock;
}

// One request from source; the status of the answer (0: none) within 15 s, as the client waits.
int request(const std::string& source, int port, const std::string& raw,
            std::string* body = nullptr) {
    const int sock = connectFrom(source, port);
    if (sock < 0) return 0;
    const auto deadline = Clock::now() + std::chrono::seconds(15);
    send(sock, raw.data(), raw.size(), MSG_NOSIGNAL);
    std::string answer;
    char buffer[4096];
    while (Clock::now() < deadline) {
        pollfd p{sock, POLLIN, 0};
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (poll(&p, 1, static_cast<int>(std::max<long>(left.count(), 0))) <= 0) break;
        const ssize_t n = recv(sock, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        answer.append(buffer, static_cast<std::size_t>(n));
    }
    close(sock);
    if (answer.rfind("HTTP/1.", 0) != 0 || answer.size() < 12) return 0;
    if (body) *body = answer.substr(std::min(answer.find("\r\n\r\n") + 4, answer.size()));
    return std::atoi(answer.c_str() + 9);
}

std::string loginRequest(const std::string& who, const std::string& secret) {
    const std::string body = R"({"account":")" + who + R"(","password":")" + secret + "\"}";
    return "POST /api/login HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
           "Content-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
}
const std::string dateRequest = "GET /api/date HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";

double percentile(std::vector<double> values, double p) {
    if (values.empty()) return -1;
    std::sort(values.begin(), values.end());
    return values[static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5)];
}

double msSince(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

long peakKb(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
    return -1;
}

struct Figures {
    std::vector<double> login, date;
    int loginOk = 0;
    int floodRefused = 0, floodBusy = 0, floodNoAnswer = 0, slowCut = 0, slowConnections = 0;
};

// floodSources: the flood's clients spread over this many addresses (127.0.0.10 on).
Figures run(int port, bool attack, int floodSources) {
    Figures f;
    std::atomic<bool> stop{false};
    std::atomic<int> refused{0}, busy{0}, noAnswer{0}, cut{0}, connections{0};
    std::vector<std::thread> hostile;
    if (attack) {
        for (int c = 0; c < floodClients; ++c)
            hostile.emplace_back([&, c] {
                const std::string from = "127.0.0." + std::to_string(10 + c % floodSources);
                for (int k = 0; !stop; ++k) {
                    // Half guess the teacher's password, half spray other account names.
                    const std::string who =
                        k % 2 ? account : "guess-" + std::to_string(c) + "-" + std::to_string(k);
                    const int status =
                        request(from, port, loginRequest(who, "wrong-" + std::to_string(k)));
                    (status == 200 ? refused : status == 503 ? busy : noAnswer)++;
                    if (status == 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
                }
            });
        for (int c = 0; c < slowClients; ++c)
            hostile.emplace_back([&, c] {
                const std::string from = "127.0.0." + std::to_string(100 + c);
                while (!stop) {
                    const int sock = connectFrom(from, port);
                    if (sock < 0) {
                        std::this_thread::sleep_for(std::chrono::milliseconds(100));
                        continue;
                    }
                    ++connections;
                    send(sock, "GET /api/date HTTP/1.1\r\n", 24, MSG_NOSIGNAL);
                    while (!stop) {
                        pollfd p{sock, POLLIN, 0};
                        if (poll(&p, 1, 1000) > 0) {  // the server ended it
                            ++cut;
                            break;
                        }
                        if (send(sock, "X", 1, MSG_NOSIGNAL) != 1) {
                            ++cut;
                            break;
                        }
                    }
                    close(sock);
                }
            });
        std::this_thread::sleep_for(std::chrono::seconds(3));  // the attack is in full swing
    }
    std::atomic<bool> measuring{true};
    std::mutex dateMutex;
    std::thread prober([&] {
        while (measuring) {
            const auto t0 = Clock::now();
            const int status = request("127.0.0.3", port, dateRequest);
            const double ms = msSince(t0);
            {
                std::lock_guard lock(dateMutex);
                f.date.push_back(status == 200 ? ms : 15000);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
    for (int i = 0; i < realLogins; ++i) {
        const auto t0 = Clock::now();
        std::string body;
        const int status = request("127.0.0.2", port, loginRequest(account, password), &body);
        f.login.push_back(msSince(t0));
        if (status == 200 && body.find("\"ok\":true") != std::string::npos) ++f.loginOk;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    measuring = false;
    prober.join();
    stop = true;
    for (std::thread& t : hostile) t.join();
    f.floodRefused = refused;
    f.floodBusy = busy;
    f.floodNoAnswer = noAnswer;
    f.slowCut = cut;
    f.slowConnections = connections;
    return f;
}

}  // namespace

int main() {
    signal(SIGPIPE, SIG_IGN);
    std::string pattern = (fs::temp_directory_path() / "bench_attack_XXXXXX").string();
    if (!mkdtemp(pattern.data())) return 1;
    const fs::path dir = pattern;

    struct Scenario {
        const char* name;
        bool attack;
        int floodSources;
    };
    const Scenario scenarios[] = {
        {"quiet", false, 0},
        {"attack, 48 flood sources", true, 48},
        {"attack, 4 flood sources", true, 4},
    };
    std::printf(
        "login under attack: %u cores; real user 127.0.0.2 (%d logins, right password), "
        "/api/date from 127.0.0.3 every 100 ms;\n"
        "  flood: %d clients with wrong passwords (half for the teacher's account, half "
        "spraying other names) from 127.0.0.10 on;\n"
        "  slow: %d clients from 127.0.0.100..%d sending a header byte a second, "
        "reconnecting when cut\n\n",
        std::thread::hardware_concurrency(), realLogins, floodClients, slowClients,
        100 + slowClients - 1);
    std::printf("%-26s %9s %9s %7s %9s %9s %8s %8s %8s %10s %8s\n", "", "login p50", "login p99",
                "ok", "date p50", "date p99", "refused", "busy503", "no ans.", "slow cut",
                "peak MB");
    bool accepted = true;
    int index = 0;
    for (const Scenario& s : scenarios) {
        // A fresh server and data folder for each, so that no scenario inherits throttling.
        const fs::path data = dir / ("data" + std::to_string(index++));
        int in, out;
        const pid_t adder = spawnServer(
            {"add-member", "--data", data.string(), account, "Bench School"}, in, out, true);
        const std::string line = password + "\n";
        [[maybe_unused]] const ssize_t w = write(in, line.data(), line.size());
        close(in);
        readLine(out);
        close(out);
        if (adder < 0 || waitForExit(adder) != 0) return 1;
        const pid_t server = spawnServer(
            {"serve", "--data", data.string(), "--listen", "127.0.0.1:0"}, in, out, true);
        const std::string listening = readLine(out);
        const auto colon = listening.rfind(':');
        if (server < 0 || listening.rfind("listening on ", 0) != 0 || colon == std::string::npos) {
            std::fprintf(stderr, "the server did not start\n");
            return 1;
        }
        const int port = std::atoi(listening.c_str() + colon + 1);
        const Figures f = run(port, s.attack, s.floodSources);
        const long peak = peakKb(server);
        kill(server, SIGTERM);
        close(in);
        close(out);
        waitForExit(server);
        const double loginP99 = percentile(f.login, 0.99), dateP99 = percentile(f.date, 0.99);
        std::printf(
            "%-26s %7.0fms %7.0fms %3d/%-3d %7.0fms %7.0fms %8d %8d %8d %4d of %-4d %7.1f\n",
            s.name, percentile(f.login, 0.5), loginP99, f.loginOk, realLogins,
            percentile(f.date, 0.5), dateP99, f.floodRefused, f.floodBusy, f.floodNoAnswer,
            f.slowCut, f.slowConnections, peak / 1024.0);
        if (s.attack) accepted = accepted && loginP99 < 2000 && dateP99 < 500;
        accepted = accepted && f.loginOk == realLogins;
    }
    fs::remove_all(dir);
    std::printf(
        "\nacceptance (under attack: login p99 < 2 s, /api/date p99 < 0.5 s, every real "
        "login accepted): %s\n",
        accepted ? "met" : "NOT MET");
    return accepted ? 0 : 1;
}
