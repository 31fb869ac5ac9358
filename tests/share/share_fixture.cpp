#include "share_fixture.h"

#include "raw_http.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace qbt::share::test {

std::string readFile(const fs::path& path) {
    // Reads in binary mode so that images and sounds compare byte for byte with what the server
    // sends.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void writeFile(const fs::path& path, const std::string& bytes) {
    // Creates the missing parent folders first, so callers can write to a fresh nested path such
    // as outside/secret.txt in one call.
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

fs::path makePackage(const fs::path& folder, int pages) {
    const auto made = qbt::test::runProgram(
        QBT_MAKE_PACKAGE, {"--out", folder.string(), "--pages", std::to_string(pages), "--template",
                           QBT_PLAYER_TEMPLATE, "--sound", QBT_TURN_SOUND, "--voice",
                           std::string("1=0.5,") + QBT_TURN_SOUND});
    EXPECT_EQ(made.exitCode, 0) << made.output;
    std::string printed = made.output;
    // The tool prints the folder followed by a line ending, and CR and LF are stripped from the
    // end: "/tmp/t/pkg\n" becomes "/tmp/t/pkg".
    while (!printed.empty() && (printed.back() == '\n' || printed.back() == '\r'))
        printed.pop_back();
    // An empty path stands for failure, which the callers check with empty().
    return made.exitCode == 0 ? fs::path(printed) : fs::path();
}

namespace {
qbt::test::ChildProcess::Options shareOptions(const fs::path& errors) {
    qbt::test::ChildProcess::Options o;
    // Standard output is piped so that nextLine can read the "serving" line, while standard error
    // goes to the file so the two streams never mix.
    o.pipeOutput = true;
    o.errorFile = errors.string();
    return o;
}

std::vector<std::string> shareArguments(const std::vector<fs::path>& folders,
                                        const std::string& address,
                                        const std::vector<std::string>& extra) {
    std::vector<std::string> args;
    args.reserve(folders.size() + 2 + extra.size());
    for (const fs::path& f : folders) args.push_back(f.string());
    // Port 0 lets the system choose a free port, which the program then reports in its first line.
    args.insert(args.end(), {"--listen", address + ":0"});
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
}

fs::path errorFileName() {
    // The process id and a counter that rises with each call keep error file names apart, both
    // between test processes and between servers in one process.
    static int count = 0;
    const char* base = std::getenv("TMPDIR");
    return fs::path(base && *base ? base : "/tmp") /
           ("qbt_share_" + std::to_string(getpid()) + "_" + std::to_string(++count) + ".err");
}
}  // namespace

// errorFile_ is declared before child_, so it is already set when shareOptions reads it here.
ShareProcess::ShareProcess(const std::vector<fs::path>& folders, const std::string& address,
                           const std::vector<std::string>& extra)
    : errorFile_(errorFileName()),
      child_(QBT_SHARE_PROGRAM, shareArguments(folders, address, extra), shareOptions(errorFile_)),
      address_(address) {
    const std::string line = nextLine(30s);
    const std::string lead = "serving http://" + address + ":";
    // rfind with position 0 tests for a prefix. On a mismatch port_ stays 0, so started() reports
    // false and the test can stop.
    if (line.rfind(lead, 0) != 0) {
        ADD_FAILURE() << "QBT_Share did not start: " << line << "\n" << errors();
        return;
    }
    port_ = std::atoi(line.c_str() + lead.size());
    url_ = line.substr(std::string("serving ").size());
    const auto slash = line.find('/', lead.size());
    if (slash != std::string::npos && line.back() == '/')
        token_ = line.substr(slash + 1, line.size() - slash - 2);
}

ShareProcess::~ShareProcess() {
    std::error_code ec;
    fs::remove(errorFile_, ec);
}

std::string ShareProcess::nextLine(std::chrono::milliseconds timeout) {
    std::string line;
    return child_.readLine(line, timeout) == qbt::test::ChildProcess::Read::Line ? line
                                                                                 : std::string();
}

std::string ShareProcess::errors() const {
    return readFile(errorFile_);
}

int ShareProcess::stop(int signal) {
    child_.signal(signal);
    const int code = child_.waitForExit(30s);
    // A negative code means the child did not exit within the wait, so it is killed. The negative
    // code is still returned, and the caller's check fails.
    if (code < 0) child_.kill();
    return code;
}

std::string Answer::header(const std::string& name) const {
    const auto found = headers.find(name);
    return found == headers.end() ? std::string() : found->second;
}

Answer ask(const ShareProcess& server, const std::string& request, const std::string& source,
           std::chrono::milliseconds deadlineAfter, std::size_t maxBytes) {
    Answer answer;
    answer.raw = qbt::test::rawExchange(source, server.address(), server.port(), request,
                                        deadlineAfter, maxBytes, true);
    const std::string& raw = answer.raw;
    const auto headEnd = raw.find("\r\n\r\n");
    // A reply with no "HTTP/1.1 " status line or no complete head keeps status 0, the value for a
    // cut connection.
    if (raw.rfind("HTTP/1.1 ", 0) != 0 || headEnd == std::string::npos) return answer;
    // 9 is the length of "HTTP/1.1 ", so atoi reads the three-digit status.
    answer.status = std::atoi(raw.c_str() + 9);
    answer.body = raw.substr(headEnd + 4);
    std::istringstream lines(raw.substr(0, headEnd));
    std::string line;
    // Skips the status line, so that only header lines follow.
    std::getline(lines, line);
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string name = line.substr(0, colon);
        // Names are lowercased so header("allow") finds "Allow". A repeated name keeps its last
        // value.
        std::transform(name.begin(), name.end(), name.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        std::string value = line.substr(colon + 1);
        // Only leading spaces are trimmed, so the value keeps any trailing spaces the server sent.
        value.erase(0, value.find_first_not_of(' '));
        answer.headers[name] = value;
    }
    return answer;
}

std::string getRequest(const ShareProcess& server, const std::string& path,
                       const std::string& headers, const std::string& method) {
    // Each line in headers must end in CRLF; the final CRLF ends the head.
    return method + " /" + server.token() + "/" + path + " HTTP/1.1\r\nHost: " + server.address() +
           ":" + std::to_string(server.port()) + "\r\n" + headers + "\r\n";
}

}  // namespace qbt::share::test
