#include "server_process.h"

#include <gtest/gtest.h>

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

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

extern char** environ;

namespace qbt::server::test {

namespace {

using Clock = std::chrono::steady_clock;

int millisecondsUntil(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

struct Spawned {
    pid_t pid = -1;
    int pidfd = -1;
};

// Starts QBT_Server; stdinFd/stdoutFd/stderrFd are dup'ed onto 0/1/2 (-1: /dev/null).
Spawned spawnServer(const std::vector<std::string>& arguments,
                    const std::vector<std::string>& extraEnvironment, int stdinFd, int stdoutFd,
                    int stderrFd) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (stdinFd >= 0)
        posix_spawn_file_actions_adddup2(&actions, stdinFd, 0);
    else
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, stdoutFd, 1);
    posix_spawn_file_actions_adddup2(&actions, stderrFd, 2);

    std::vector<std::string> args = {QBT_SERVER_PROGRAM};
    args.insert(args.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    env.insert(env.end(), extraEnvironment.begin(), extraEnvironment.end());
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    Spawned s;
    const int rc = posix_spawn(&s.pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        ADD_FAILURE() << "cannot start " << QBT_SERVER_PROGRAM << ": " << std::strerror(rc);
        s.pid = -1;
        return s;
    }
    s.pidfd = static_cast<int>(syscall(SYS_pidfd_open, s.pid, 0));
    return s;
}

// Waits for the end of the process: its exit code (128 + signal when killed), or -1 in time.
int waitForExit(Spawned& s, Clock::time_point deadline) {
    if (s.pid <= 0) return -1;
    pollfd p{s.pidfd, POLLIN, 0};
    if (poll(&p, 1, millisecondsUntil(deadline)) <= 0) return -1;
    int status = 0;
    if (waitpid(s.pid, &status, 0) != s.pid) return -1;
    s.pid = -1;
    close(s.pidfd);
    s.pidfd = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

void killAndReap(Spawned& s) {
    if (s.pid <= 0) return;
    kill(s.pid, SIGKILL);
    int status = 0;
    waitpid(s.pid, &status, 0);
    if (s.pidfd >= 0) close(s.pidfd);
    s.pid = -1;
    s.pidfd = -1;
}

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

TempDir::TempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/qbt_server_test_XXXXXX";
    if (!mkdtemp(pattern.data())) ADD_FAILURE() << "mkdtemp: " << std::strerror(errno);
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
}

ProgramRun runServerProgram(const std::vector<std::string>& arguments, const std::string& input) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe: " << std::strerror(errno);
        return {};
    }
    Spawned s = spawnServer(arguments, {}, in[0], out[1], out[1]);
    close(in[0]);
    close(out[1]);
    signal(SIGPIPE, SIG_IGN);
    // The input is one short line: it fits the pipe, so writing it cannot block.
    const ssize_t written = write(in[1], input.data(), input.size());
    (void)written;
    close(in[1]);

    const auto deadline = Clock::now() + std::chrono::seconds(60);
    ProgramRun run;
    char buffer[4096];
    for (;;) {
        pollfd p{out[0], POLLIN, 0};
        if (poll(&p, 1, millisecondsUntil(deadline)) <= 0) break;
        const ssize_t n = read(out[0], buffer, sizeof buffer);
        if (n <= 0) break;
        run.output.append(buffer, static_cast<std::size_t>(n));
    }
    close(out[0]);
    run.exitCode = waitForExit(s, deadline);
    if (run.exitCode < 0) killAndReap(s);
    return run;
}

ServerProcess::ServerProcess(const fs::path& dataDir, const fs::path& logFolder,
                             const std::vector<std::string>& extraArguments,
                             const std::vector<std::string>& extraEnvironment)
    : stdoutFile_(logFolder / "server.out"), stderrFile_(logFolder / "server.err") {
    const int out = open(stdoutFile_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const int err = open(stderrFile_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    std::vector<std::string> args = {"serve", "--data", dataDir.string(), "--listen",
                                     "127.0.0.1:0"};
    args.insert(args.end(), extraArguments.begin(), extraArguments.end());
    Spawned s = spawnServer(args, extraEnvironment, -1, out, err);
    close(out);
    close(err);
    pid_ = s.pid;
    pidfd_ = s.pidfd;
    if (pid_ <= 0) return;

    // Bounded wait for the start (ASan and the dummy hash make it take a moment).
    const std::string prefix = "listening on 127.0.0.1:";
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    while (Clock::now() < deadline) {
        const std::string text = readFile(stdoutFile_);
        const auto at = text.find(prefix);
        if (at != std::string::npos && text.find('\n', at) != std::string::npos) {
            port_ = std::atoi(text.c_str() + at + prefix.size());
            return;
        }
        pollfd p{pidfd_, POLLIN, 0};
        if (poll(&p, 1, 20) > 0) break;  // it ended instead
    }
    ADD_FAILURE() << "QBT_Server did not start:\n" << output();
}

ServerProcess::~ServerProcess() {
    Spawned s{pid_, pidfd_};
    killAndReap(s);
}

bool ServerProcess::running() const {
    if (pid_ <= 0) return false;
    pollfd p{pidfd_, POLLIN, 0};
    return poll(&p, 1, 0) == 0;
}

long ServerProcess::residentKb() const {
    std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    return -1;
}

int ServerProcess::stop(int signal) {
    if (pid_ <= 0) return -1;
    kill(pid_, signal);
    Spawned s{pid_, pidfd_};
    const int code = waitForExit(s, Clock::now() + std::chrono::seconds(30));
    if (code < 0) killAndReap(s);
    pid_ = -1;
    pidfd_ = -1;
    return code;
}

std::string ServerProcess::output() const {
    return readFile(stdoutFile_) + readFile(stderrFile_);
}

int connectFrom(const std::string& source, int port) {
    const int sock = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (sock < 0 || inet_pton(AF_INET, source.c_str(), &local.sin_addr) != 1 ||
        bind(sock, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        connect(sock, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        if (sock >= 0) close(sock);
        return -1;
    }
    return sock;
}

std::string exchange(int port, const std::string& request, std::chrono::seconds deadlineAfter,
                     std::size_t maxBytes, const std::string& source) {
    const auto deadline = Clock::now() + deadlineAfter;
    const int sock = connectFrom(source, port);
    if (sock < 0) return {};
    fcntl(sock, F_SETFL, fcntl(sock, F_GETFL) | O_NONBLOCK);
    std::size_t sent = 0;
    bool sending = !request.empty();
    std::string answer;
    char buffer[16384];
    while (answer.size() < maxBytes) {
        pollfd p{sock, static_cast<short>(POLLIN | (sending ? POLLOUT : 0)), 0};
        if (poll(&p, 1, millisecondsUntil(deadline)) <= 0) break;
        if (p.revents & POLLIN || p.revents & (POLLHUP | POLLERR)) {
            const ssize_t n = recv(sock, buffer, sizeof buffer, 0);
            if (n > 0) {
                answer.append(buffer, static_cast<std::size_t>(n));
                continue;
            }
            if (n == 0 || (errno != EAGAIN && errno != EINTR)) break;  // closed or reset
        }
        if (sending && (p.revents & POLLOUT)) {
            const ssize_t n =
                send(sock, request.data() + sent,
                     std::min<std::size_t>(request.size() - sent, 65536), MSG_NOSIGNAL);
            if (n > 0)
                sent += static_cast<std::size_t>(n);
            else if (errno != EAGAIN && errno != EINTR)
                sending = false;  // the server closed
            if (sent == request.size()) sending = false;
        }
    }
    close(sock);
    return answer;
}

int statusOf(const std::string& answer) {
    if (answer.rfind("HTTP/1.", 0) != 0 || answer.size() < 12) return 0;
    return std::atoi(answer.c_str() + 9);
}

std::string bodyOf(const std::string& answer) {
    const auto at = answer.find("\r\n\r\n");
    return at == std::string::npos ? std::string() : answer.substr(at + 4);
}

std::string jsonPost(const std::string& path, const std::string& body) {
    return "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n" +
           "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

}  // namespace qbt::server::test
