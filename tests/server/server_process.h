#pragma once
// The real QBT_Server program for tests: runs its commands, starts it on a free loopback port,
// talks to it with raw bytes, stops it. Linux only (posix_spawn, pidfd, /proc).

#include "child_process.h"
#include "temp_folder.h"

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace qbt::server::test {

namespace fs = std::filesystem;

// A fresh folder of its own for each test case.
class TempDir : public qbt::test::TempFolder {
  public:
    TempDir() : TempFolder("qbt_server_test_") {}
};

// Writes a file whole, making its folder.
inline void writeFile(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// size bytes that differ from seed to seed.
inline std::string randomBytes(std::size_t size, unsigned seed) {
    std::mt19937 generator(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes) c = static_cast<char>(generator());
    return bytes;
}

using qbt::test::ProgramOutput;

// Runs QBT_Server with arguments and the given standard input; waits at most a minute.
ProgramOutput runServerProgram(const std::vector<std::string>& arguments, const std::string& input);

// QBT_Server serve --data DIR --listen 127.0.0.1:0 [extra], started and waited for until it
// prints the port it listens on.
class ServerProcess {
  public:
    ServerProcess(const fs::path& dataDir, const fs::path& logFolder,
                  const std::vector<std::string>& extraArguments = {},
                  const std::vector<std::string>& extraEnvironment = {});
    ~ServerProcess();
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    int port() const { return port_; }
    pid_t pid() const { return child_.pid(); }
    bool running() const;
    // Resident memory in kB (VmRSS), -1 when unknown.
    long residentKb() const;
    // Sends the signal and waits (at most half a minute) for the end: the exit code, or -1.
    int stop(int signal);
    // Everything it wrote to standard output and standard error so far.
    std::string output() const;

  private:
    fs::path stdoutFile_;
    fs::path stderrFile_;
    qbt::test::ChildProcess child_;
    int port_ = 0;
};

// A TCP connection to 127.0.0.1:port from the loopback address source (127.0.0.2, 127.0.0.3, ...
// stand for different client machines): the socket, or -1.
int connectFrom(const std::string& source, int port);

// The raw bytes a server sends back for the raw bytes of a request: sent as far as the server
// takes them, then read until it closes, at most maxBytes, ending at the deadline in any case.
std::string exchange(int port, const std::string& request,
                     std::chrono::seconds deadline = std::chrono::seconds(30),
                     std::size_t maxBytes = 1 << 20, const std::string& source = "127.0.0.1");

// The status code of a raw answer; 0 when there is none (the connection was closed).
int statusOf(const std::string& answer);
// The body of a raw answer (after the blank line).
std::string bodyOf(const std::string& answer);

// A POST of a JSON body as a client sends it.
std::string jsonPost(const std::string& path, const std::string& body);

}  // namespace qbt::server::test
