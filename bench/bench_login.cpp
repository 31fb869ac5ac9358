// 1,000 logins from 8 concurrent clients against the real QBT_Server on a loopback port: right
// passwords, wrong passwords, unknown accounts and an account that gets locked out. Prints the
// throughput and the latency percentiles; checks that every request got an answer and that the
// server is still up afterwards.
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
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
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int totalRequests = 1000;
constexpr int clients = 8;
constexpr int members = 4;

// Starts QBT_Server with the given arguments; its stdin and stdout are pipes to us.
pid_t spawnServer(const std::vector<std::string>& arguments, int& in, int& out) {
    int toChild[2], fromChild[2];
    if (pipe2(toChild, O_CLOEXEC) != 0 || pipe2(fromChild, O_CLOEXEC) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
    posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
    std::vector<std::string> args = {QBT_SERVER_PROGRAM};
    args.insert(args.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(toChild[0]);
    close(fromChild[1]);
    in = toChild[1];
    out = fromChild[0];
    return pid;
}

// One line of the child's output, waiting at most a minute.
std::string readLine(int fd) {
    std::string line;
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    char c;
    while (Clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (poll(&p, 1, static_cast<int>(std::max<long>(left.count(), 0))) <= 0) break;
        if (read(fd, &c, 1) != 1 || c == '\n') break;
        line += c;
    }
    return line;
}

int waitForExit(pid_t pid) {
    const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    pollfd p{pidfd, POLLIN, 0};
    const bool ended = poll(&p, 1, 30000) > 0;
    close(pidfd);
    if (!ended) kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    return ended && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool addMember(const fs::path& data, const std::string& account, const std::string& password) {
    int in, out;
    const pid_t pid = spawnServer({"add-member", "--data", data.string(), account, "Bench School"},
                                  in, out);
    if (pid < 0) return false;
    const std::string line = password + "\n";
    const bool written = write(in, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    close(in);
    readLine(out);
    close(out);
    return waitForExit(pid) == 0 && written;
}

double percentile(const std::vector<double>& sorted, double p) {
    const auto index = static_cast<std::size_t>(p * static_cast<double>(sorted.size() - 1) + 0.5);
    return sorted[index];
}

}  // namespace

int main() {
    signal(SIGPIPE, SIG_IGN);
    std::string pattern = (fs::temp_directory_path() / "bench_login_XXXXXX").string();
    if (!mkdtemp(pattern.data())) return 1;
    const fs::path dir = pattern;
    const fs::path data = dir / "data";

    for (int m = 0; m < members; ++m)
        if (!addMember(data, "member" + std::to_string(m), "Password-" + std::to_string(m))) {
            std::fprintf(stderr, "add-member failed\n");
            return 1;
        }
    if (!addMember(data, "victim", "Victim-Password")) return 1;

    int in, out;
    const pid_t server =
        spawnServer({"serve", "--data", data.string(), "--listen", "127.0.0.1:0"}, in, out);
    const std::string line = readLine(out);
    const auto colon = line.rfind(':');
    if (server < 0 || line.rfind("listening on ", 0) != 0 || colon == std::string::npos) {
        std::fprintf(stderr, "the server did not start\n");
        return 1;
    }
    const int port = std::atoi(line.c_str() + colon + 1);

    // Request i: 6 in 10 right passwords, 1 a wrong password of a member, 1 an unknown account,
    // 2 wrong passwords of the victim (locked after its fifth).
    const auto body = [](int i) {
        const int m = i % members;
        std::string account = "member" + std::to_string(m);
        std::string password = "password-" + std::to_string(m);
        switch (i % 10) {
        case 6: password = "wrong"; break;
        case 7: account = "nobody" + std::to_string(i); break;
        case 8:
        case 9: account = "victim"; password = "guess" + std::to_string(i); break;
        default: break;
        }
        return nlohmann::json{{"account", account}, {"password", password}}.dump();
    };

    std::atomic<int> next{0}, answered{0}, accepted{0}, refused{0}, failed{0};
    std::vector<std::vector<double>> latencies(clients);
    const auto start = Clock::now();
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c)
        threads.emplace_back([&, c] {
            for (int i = next++; i < totalRequests; i = next++) {
                httplib::Client client("127.0.0.1", port);
                client.set_connection_timeout(10);
                client.set_read_timeout(120);
                const auto t0 = Clock::now();
                const auto res = client.Post("/api/login", body(i), "application/json");
                latencies[c].push_back(
                    std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
                if (!res || res->status != 200) {
                    ++failed;
                    continue;
                }
                ++answered;
                (res->body.find("\"ok\":true") != std::string::npos ? accepted : refused)++;
            }
        });
    for (std::thread& t : threads) t.join();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();

    std::vector<double> all;
    for (const auto& l : latencies) all.insert(all.end(), l.begin(), l.end());
    std::sort(all.begin(), all.end());

    httplib::Client probe("127.0.0.1", port);
    const auto date = probe.Get("/api/date");
    const bool up = date && date->status == 200;
    kill(server, SIGTERM);
    close(in);
    close(out);
    const int exitCode = waitForExit(server);
    fs::remove_all(dir);

    std::printf("login benchmark: %d requests from %d concurrent clients, %u cores\n",
                totalRequests, clients, std::thread::hardware_concurrency());
    std::printf("  answered          %d of %d (ok:true %d, ok:false %d, no answer %d)\n",
                answered.load(), totalRequests, accepted.load(), refused.load(), failed.load());
    std::printf("  wall time         %.2f s\n", seconds);
    std::printf("  throughput        %.1f requests/s\n", totalRequests / seconds);
    std::printf("  latency p50       %.1f ms\n", percentile(all, 0.50));
    std::printf("  latency p99       %.1f ms\n", percentile(all, 0.99));
    std::printf("  latency max       %.1f ms\n", all.back());
    std::printf("  server afterwards %s; exit code after SIGTERM %d\n", up ? "answering" : "DOWN",
                exitCode);
    return answered == totalRequests && up && exitCode == 0 ? 0 : 1;
}
