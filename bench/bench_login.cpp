// 1,000 logins from 8 concurrent clients against the real QBT_Server on a loopback port: right
// passwords, wrong passwords, unknown accounts and a guessed account. All come from one address,
// so the server soon slows that address down (its right passwords are refused too). Prints the
// throughput and the latency percentiles; checks that every request got an answer (a busy 503
// counts as one) and that the server is still up afterwards.
#include "server_process.h"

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

namespace {

using namespace qbt::bench;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int totalRequests = 1000;
constexpr int clients = 8;
// There are four members plus the separate victim account added below.
constexpr int members = 4;

// This runs the server's add-member command and writes the password as one line on its input.
// Closing that input ends it; one output line is read and the exit is awaited. Success needs both
// a full write and exit code 0.
bool addMember(const fs::path& data, const std::string& account, const std::string& password) {
    int in, out;
    const pid_t pid =
        spawnServer({"add-member", "--data", data.string(), account, "Bench School"}, in, out);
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
    // With SIGPIPE ignored, a write to a closed socket or pipe returns an error instead of ending
    // the benchmark.
    signal(SIGPIPE, SIG_IGN);
    // mkdtemp replaces the XXXXXX in place, so pattern becomes the created folder's path.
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
    // 2 wrong passwords of the victim.
    const auto body = [](int i) {
        const int m = i % members;
        std::string account = "member" + std::to_string(m);
        std::string password = "password-" + std::to_string(m);
        switch (i % 10) {
            case 6:
                password = "wrong";
                break;
            case 7:
                // Every unknown account name is unique (nobody7, nobody17, …), and each guess at
                // the victim's password differs.
                account = "nobody" + std::to_string(i);
                break;
            case 8:
            case 9:
                account = "victim";
                password = "guess" + std::to_string(i);
                break;
            default:
                break;
        }
        return nlohmann::json{{"account", account}, {"password", password}}.dump();
    };

    // next hands out request indices. Its atomic post-increment gives each index to exactly one
    // thread, and each thread stops once an index reaches totalRequests.
    std::atomic<int> next{0}, answered{0}, accepted{0}, refused{0}, busy{0}, failed{0};
    // Each client thread pushes only into its own vector; they are merged after every thread has
    // joined.
    std::vector<std::vector<double>> latencies(clients);
    const auto start = Clock::now();
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c)
        threads.emplace_back([&, c] {
            for (int i = next++; i < totalRequests; i = next++) {
                // A new client for each request means each login uses its own connection.
                httplib::Client client("127.0.0.1", port);
                client.set_connection_timeout(10);
                // The 120 s read timeout lets answers that the server slows down still arrive,
                // rather than being counted as no answer.
                client.set_read_timeout(120);
                const auto t0 = Clock::now();
                const auto res = client.Post("/api/login", body(i), "application/json");
                // A latency is recorded for every request, whether it failed or not.
                latencies[c].push_back(
                    std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
                // A 503 counts as both answered and busy.
                if (res && res->status == 503) {
                    ++answered;
                    ++busy;
                    continue;
                }
                // No response, or any status other than 200 or 503, counts as no answer.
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
    // The probe runs after all logins; a 200 from /api/date means the server is still answering.
    const auto date = probe.Get("/api/date");
    const bool up = date && date->status == 200;
    kill(server, SIGTERM);
    close(in);
    close(out);
    const int exitCode = waitForExit(server);
    fs::remove_all(dir);

    std::printf("login benchmark: %d requests from %d concurrent clients, %u cores\n",
                totalRequests, clients, std::thread::hardware_concurrency());
    std::printf("  answered          %d of %d (ok:true %d, ok:false %d, busy %d, no answer %d)\n",
                answered.load(), totalRequests, accepted.load(), refused.load(), busy.load(),
                failed.load());
    std::printf("  wall time         %.2f s\n", seconds);
    std::printf("  throughput        %.1f requests/s\n", totalRequests / seconds);
    std::printf("  latency p50       %.1f ms\n", percentile(all, 0.50));
    std::printf("  latency p99       %.1f ms\n", percentile(all, 0.99));
    std::printf("  latency max       %.1f ms\n", all.back());
    std::printf("  server afterwards %s; exit code after SIGTERM %d\n", up ? "answering" : "DOWN",
                exitCode);
    // The exit code is 0 only if every request was answered, the probe succeeded and the server
    // exited with 0 after SIGTERM.
    return answered == totalRequests && up && exitCode == 0 ? 0 : 1;
}
