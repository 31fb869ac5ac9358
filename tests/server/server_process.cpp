#include "server_process.h"

#include "raw_http.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

namespace qbt::server::test {

namespace {

using Clock = std::chrono::steady_clock;

// A file not yet created reads as an empty string, so polling can begin before the server writes
// anything.
std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

ProgramOutput runServerProgram(const std::vector<std::string>& arguments,
                               const std::string& input) {
    return qbt::test::runProgram(QBT_SERVER_PROGRAM, arguments, input);
}

namespace {
qbt::test::ChildProcess::Options serverOptions(const fs::path& out, const fs::path& err,
                                               const std::vector<std::string>& environment) {
    qbt::test::ChildProcess::Options o;
    o.extraEnvironment = environment;
    o.outputFile = out.string();
    o.errorFile = err.string();
    return o;
}

std::vector<std::string> serveArguments(const fs::path& dataDir,
                                        const std::vector<std::string>& extra) {
    // Port 0 lets the system choose a free port, which is why the constructor has to read the real
    // one from the server's output.
    std::vector<std::string> args = {"serve", "--data", dataDir.string(), "--listen",
                                     "127.0.0.1:0"};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
}
}  // namespace

ServerProcess::ServerProcess(const fs::path& dataDir, const fs::path& logFolder,
                             const std::vector<std::string>& extraArguments,
                             const std::vector<std::string>& extraEnvironment)
    : stdoutFile_(logFolder / "server.out"),
      stderrFile_(logFolder / "server.err"),
      child_(QBT_SERVER_PROGRAM, serveArguments(dataDir, extraArguments),
             serverOptions(stdoutFile_, stderrFile_, extraEnvironment)) {
    // When no child started, port_ stays 0, which the callers' port checks then reject.
    if (child_.pid() <= 0) return;
    // Bounded wait for the start (ASan and the dummy hash make it take a moment).
    const std::string prefix = "listening on 127.0.0.1:";
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    while (Clock::now() < deadline && child_.running()) {
        const std::string text = readFile(stdoutFile_);
        const auto at = text.find(prefix);
        // The newline has to follow the prefix, so a number still being written, such as "41" of
        // "41234", is never read.
        if (at != std::string::npos && text.find('\n', at) != std::string::npos) {
            // atoi stops at the newline after the digits.
            port_ = std::atoi(text.c_str() + at + prefix.size());
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ADD_FAILURE() << "QBT_Server did not start:\n" << output();
}

ServerProcess::~ServerProcess() = default;

bool ServerProcess::running() const {
    return child_.running();
}

long ServerProcess::residentKb() const {
    // A status line reads like "VmRSS:   12345 kB"; atol skips the spaces after the 6-character
    // label and stops at " kB", which gives 12345.
    std::ifstream status("/proc/" + std::to_string(child_.pid()) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    return -1;
}

int ServerProcess::stop(int signal) {
    // With no child there is nothing to signal, so -1 is returned at once.
    if (child_.pid() <= 0) return -1;
    child_.signal(signal);
    const int code = child_.waitForExit(std::chrono::seconds(30));
    // A child still running after 30 seconds is killed, and -1 is returned.
    if (code < 0) child_.kill();
    return code;
}

std::string ServerProcess::output() const {
    // Standard output comes first and then standard error, so lines from the two are not
    // interleaved by time.
    return readFile(stdoutFile_) + readFile(stderrFile_);
}

int connectFrom(const std::string& source, int port) {
    return qbt::test::connectFrom(source, "127.0.0.1", port);
}

std::string exchange(int port, const std::string& request, std::chrono::seconds deadlineAfter,
                     std::size_t maxBytes, const std::string& source) {
    return qbt::test::rawExchange(source, "127.0.0.1", port, request, deadlineAfter, maxBytes);
}

int statusOf(const std::string& answer) {
    // For "HTTP/1.1 200 OK" the code starts at offset 9; a text shorter than 12 characters or one
    // without the "HTTP/1." prefix gives 0.
    if (answer.rfind("HTTP/1.", 0) != 0 || answer.size() < 12) return 0;
    return std::atoi(answer.c_str() + 9);
}

std::string bodyOf(const std::string& answer) {
    const auto at = answer.find("\r\n\r\n");
    // The +4 skips the CR LF CR LF that ends the headers; without a blank line the body is empty.
    return at == std::string::npos ? std::string() : answer.substr(at + 4);
}

std::string jsonPost(const std::string& path, const std::string& body) {
    // Content-Length counts the body's bytes, so a UTF-8 body with non-ASCII text gets its byte
    // length, not its character count.
    return "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n" +
           "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

}  // namespace qbt::server::test
