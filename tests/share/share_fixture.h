#pragma once
// The real QBT_Share on loopback, serving packages written by the real package writer
// (qbt_make_package), talked to with raw bytes from chosen 127.x source addresses, which stand
// for the devices of a class.

#include "child_process.h"
#include "raw_http.h"
#include "temp_folder.h"

#include <gtest/gtest.h>

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace qbt::share::test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A fresh folder of its own for each test case.
class TempDir : public qbt::test::TempFolder {
  public:
    TempDir() : TempFolder("qbt_share_test_") {}
};

std::string readFile(const fs::path& path);
void writeFile(const fs::path& path, const std::string& bytes);

// qbt_make_package --out folder --pages pages, with a voice (the turn sound's MP3) on page 1.
// The package's folder, empty on failure.
fs::path makePackage(const fs::path& folder, int pages);

// QBT_Share FOLDERS... --listen ADDRESS:0 [extra], waited for until it prints where it serves.
class ShareProcess {
  public:
    explicit ShareProcess(const std::vector<fs::path>& folders,
                          const std::string& address = "127.0.0.1",
                          const std::vector<std::string>& extra = {});
    ~ShareProcess();
    ShareProcess(const ShareProcess&) = delete;
    ShareProcess& operator=(const ShareProcess&) = delete;

    bool started() const { return port_ > 0; }
    int port() const { return port_; }
    const std::string& address() const { return address_; }
    const std::string& token() const { return token_; }
    const std::string& url() const { return url_; }
    pid_t pid() const { return child_.pid(); }
    // The next line it prints, or "" when none comes within timeout.
    std::string nextLine(std::chrono::milliseconds timeout);
    // What it wrote to standard error so far.
    std::string errors() const;
    int stop(int signal);

  private:
    fs::path errorFile_;
    qbt::test::ChildProcess child_;
    std::string address_;
    int port_ = 0;
    std::string token_;
    std::string url_;
};

using qbt::test::connectFrom;

struct Answer {
    int status = 0;  // 0: no answer (the connection was closed or reset)
    std::map<std::string, std::string> headers;  // names in lowercase
    std::string body;
    std::string raw;
    std::string header(const std::string& name) const;
};

// Sends request (as far as the server takes it) and reads its answer: until the answer is
// whole or the server closes, at most maxBytes, ending at the deadline in any case.
Answer ask(const ShareProcess& server, const std::string& request,
           const std::string& source = "127.0.0.1", std::chrono::milliseconds deadline = 10s,
           std::size_t maxBytes = 4 << 20);
// GET path (as written, after the token) with extra header lines.
std::string getRequest(const ShareProcess& server, const std::string& path,
                       const std::string& headers = {}, const std::string& method = "GET");

}  // namespace qbt::share::test
