// The real QBT_Share: its command line, what it answers for a book and a shelf (types, caching,
// ranges, HEAD), the devices it reports, a big file streamed, and its end with its parent.
#include "share_fixture.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <thread>

namespace qbt::share::test {
namespace {

constexpr const char* policy =
    "default-src 'self'; img-src 'self' data: blob:; media-src 'self' blob:; "
    "style-src 'self' 'unsafe-inline'; script-src 'self'; object-src 'none'; "
    "frame-ancestors 'none'; base-uri 'none'; form-action 'none'";

class ShareServer : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        dir = new TempDir;
        package = makePackage(dir->path() / "小熊去野餐(E0001)", 3);
        ASSERT_FALSE(package.empty());
    }
    static void TearDownTestSuite() {
        delete dir;
        dir = nullptr;
    }

    static TempDir* dir;
    static fs::path package;
};
TempDir* ShareServer::dir = nullptr;
fs::path ShareServer::package;

long statusField(pid_t pid, const std::string& field) {
    // Returns the number after "field:" in /proc/PID/status, or -1 if the file or the field is
    // missing. For example, "VmHWM:   5120 kB" gives 5120, because atol skips the spaces and stops
    // at the unit.
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    // rfind at position 0 serves as a starts-with test, so a field whose name only contains the
    // asked name does not match.
    while (std::getline(status, line))
        if (line.rfind(field + ":", 0) == 0) return std::atol(line.c_str() + field.size() + 1);
    return -1;
}

// Each bad command line must end with a positive exit code and output that contains its phrase.
// The output must never contain "serving", so the server never announces itself on bad input.
TEST_F(ShareServer, CommandLineErrorsGoToStandardErrorWithAnExitCode) {
    // A port that is taken.
    const int taken = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Binding port 0 lets the kernel pick a free port, and getsockname reads it back. busy then
    // names a loopback port that this socket holds until the end of the test.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(bind(taken, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(taken, 1), 0);
    ASSERT_EQ(getsockname(taken, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const std::string busy = "127.0.0.1:" + std::to_string(ntohs(address.sin_port));
    // An existing folder without index.html, used alone and after a good book.
    fs::create_directories(dir->path() / "empty");

    const std::string book = package.string();
    struct Case {
        std::vector<std::string> arguments;
        std::string says;
    };
    // The cases cover: a missing book or missing --listen, a listen address without a port, an
    // IPv6-looking address, a port above 65535, an unknown option, missing and empty folders, a
    // port already taken, an address that cannot be bound, and two --parent values.
    const std::vector<Case> cases = {
        {{}, "usage"},
        {{book}, "usage"},
        {{"--listen", "127.0.0.1:0"}, "usage"},
        {{book, "--listen", "127.0.0.1"}, "--listen"},
        {{book, "--listen", "::1:0"}, "--listen"},
        {{book, "--listen", "127.0.0.1:99999"}, "--listen"},
        {{book, "--listen", "127.0.0.1:0", "--port", "1"}, "unknown option"},
        {{(dir->path() / "nowhere").string(), "--listen", "127.0.0.1:0"}, "no such folder"},
        {{(dir->path() / "empty").string(), "--listen", "127.0.0.1:0"}, "no index.html"},
        {{book, (dir->path() / "empty").string(), "--listen", "127.0.0.1:0"}, "no index.html"},
        {{book, "--listen", busy}, "cannot listen"},
        {{book, "--listen", "192.0.2.1:0"}, "cannot listen"},
        {{book, "--listen", "127.0.0.1:0", "--parent", "1"}, "parent"},
        {{book, "--listen", "127.0.0.1:0", "--parent", "x"}, "--parent"},
    };
    for (const Case& c : cases) {
        // runProgram merges standard error into output, so the phrase may come from either stream.
        // A run that outlives 30 s yields exitCode -1 and fails the first check.
        const auto run = qbt::test::runProgram(QBT_SHARE_PROGRAM, c.arguments, {}, 30s);
        std::string all;
        // all joins the arguments so that each failed expectation names its case.
        for (const auto& a : c.arguments) all += a + " ";
        EXPECT_GT(run.exitCode, 0) << all;
        EXPECT_NE(run.output.find(c.says), std::string::npos) << all << "\n" << run.output;
        EXPECT_EQ(run.output.find("serving"), std::string::npos) << all;
    }
    close(taken);
}

TEST_F(ShareServer, ServesTheBookWithItsTypesCachingAndPolicy) {
    ShareProcess server({package});
    ASSERT_TRUE(server.started());
    // The token is expected to be exactly 26 characters, and the URL is the loopback address and
    // port followed by the token and a slash.
    EXPECT_EQ(server.token().size(), 26u);
    EXPECT_EQ(server.url(),
              "http://127.0.0.1:" + std::to_string(server.port()) + "/" + server.token() + "/");
    struct Case {
        std::string path;  // after the token
        std::string file;  // in the package
        std::string type;
        std::string cache;
    };
    // Files under the page may be kept 600 seconds by the browser. The page itself, whether
    // reached by the empty path or by index.html, gets no-cache and must be revalidated each time.
    const std::string files = "private, max-age=600";
    // The E1%2D00003 case percent-encodes the hyphen, so the server must decode the path before
    // looking up the file.
    const std::vector<Case> cases = {
        {"", "index.html", "text/html; charset=utf-8", "no-cache"},
        {"index.html", "index.html", "text/html; charset=utf-8", "no-cache"},
        {"player/player.js", "player/player.js", "text/javascript; charset=utf-8", files},
        {"player/player.css", "player/player.css", "text/css; charset=utf-8", files},
        {"content/PageConfig.js", "content/PageConfig.js", "text/javascript; charset=utf-8", files},
        {"content/PageConfig.xml", "content/PageConfig.xml", "application/xml", files},
        {"content/PageTexts.json", "content/PageTexts.json", "application/json", files},
        {"content/book/E1-00002.jpg", "content/book/E1-00002.jpg", "image/jpeg", files},
        {"content/book/E1%2D00003.jpg", "content/book/E1-00003.jpg", "image/jpeg", files},
        {"miniature/E1-00001t.jpg", "miniature/E1-00001t.jpg", "image/jpeg", files},
        {"content/voice/1.mp3", "content/voice/1.mp3", "audio/mpeg", files},
        {"content/file/toolsound/chagPage.mp3", "content/file/toolsound/chagPage.mp3", "audio/mpeg",
         files},
    };
    for (const Case& c : cases) {
        const Answer answer = ask(server, getRequest(server, c.path));
        EXPECT_EQ(answer.status, 200) << c.path;
        EXPECT_EQ(answer.body, readFile(package / c.file)) << c.path;
        EXPECT_EQ(answer.header("content-type"), c.type) << c.path;
        EXPECT_EQ(answer.header("cache-control"), c.cache) << c.path;
        EXPECT_EQ(answer.header("x-content-type-options"), "nosniff") << c.path;
        EXPECT_EQ(answer.header("referrer-policy"), "no-referrer") << c.path;
        EXPECT_EQ(answer.header("content-security-policy"), policy) << c.path;
        EXPECT_EQ(answer.header("accept-ranges"), "bytes") << c.path;

        // Asked again with what the browser kept: not modified, no body.
        const std::string tag = answer.header("etag");
        const std::string modified = answer.header("last-modified");
        // Both validators must be present, since each is tried on its own below.
        ASSERT_FALSE(tag.empty()) << c.path;
        ASSERT_FALSE(modified.empty()) << c.path;
        // A matching If-None-Match, or an If-Modified-Since equal to last-modified, must give 304
        // with no body and the same etag.
        for (const std::string& kept :
             {"If-None-Match: " + tag + "\r\n", "If-Modified-Since: " + modified + "\r\n"}) {
            const Answer again = ask(server, getRequest(server, c.path, kept));
            EXPECT_EQ(again.status, 304) << c.path << " " << kept;
            EXPECT_EQ(again.body, "") << c.path;
            EXPECT_EQ(again.header("etag"), tag) << c.path;
        }
        // A tag that does not match must bring back the full 200 answer.
        EXPECT_EQ(ask(server, getRequest(server, c.path, "If-None-Match: \"other\"\r\n")).status,
                  200)
            << c.path;
    }
    // The folder's address without its slash leads to it.
    const Answer bare = ask(server, "GET /" + server.token() + " HTTP/1.1\r\n\r\n");
    // The redirect adds the trailing slash, so relative links in index.html resolve below the
    // token.
    EXPECT_EQ(bare.status, 308);
    EXPECT_EQ(bare.header("location"), "/" + server.token() + "/");
    // The server must exit with 0 after SIGTERM. Its error output is printed when it does not.
    EXPECT_EQ(server.stop(SIGTERM), 0) << server.errors();
}

TEST_F(ShareServer, RangesAndHeadOfAVoiceAndAPicture) {
    ShareProcess server({package});
    ASSERT_TRUE(server.started());
    for (const std::string file : {"content/voice/1.mp3", "content/book/E1-00001.jpg"}) {
        const std::string bytes = readFile(package / file);
        const std::string size = std::to_string(bytes.size());
        // Files must exceed 1000 bytes so that the ranges 100-199 and 500- lie inside them.
        ASSERT_GT(bytes.size(), 1000u);
        struct Case {
            std::string headers;
            int status;
            std::size_t first, count;
            std::string range;  // Content-Range
        };
        const std::vector<Case> cases = {
            {"Range: bytes=100-199\r\n", 206, 100, 100, "bytes 100-199/" + size},
            {"Range: bytes=-10\r\n", 206, bytes.size() - 10, 10,
             "bytes " + std::to_string(bytes.size() - 10) + "-" + std::to_string(bytes.size() - 1) +
                 "/" + size},
            {"Range: bytes=500-\r\n", 206, 500, bytes.size() - 500,
             "bytes 500-" + std::to_string(bytes.size() - 1) + "/" + size},
            {"Range: bytes=0-99999999\r\n", 206, 0, bytes.size(),
             "bytes 0-" + std::to_string(bytes.size() - 1) + "/" + size},
            {"Range: bytes=" + size + "-\r\n", 416, 0, 0, "bytes */" + size},
            {"Range: bytes=0-0,10-20\r\n", 200, 0, bytes.size(), ""},
            {"Range: bytes=100-199\r\nIf-Range: \"old\"\r\n", 200, 0, bytes.size(), ""},
        };
        for (const Case& c : cases) {
            const Answer answer = ask(server, getRequest(server, file, c.headers));
            EXPECT_EQ(answer.status, c.status) << file << " " << c.headers;
            EXPECT_EQ(answer.header("content-range"), c.range) << file << " " << c.headers;
            // A 416 has no body to compare.
            if (c.status == 416) continue;
            EXPECT_EQ(answer.header("content-length"), std::to_string(c.count)) << c.headers;
            EXPECT_TRUE(answer.body == bytes.substr(c.first, c.count)) << file << " " << c.headers;
            EXPECT_EQ(answer.header("accept-ranges"), "bytes");
        }
        // The right tag in If-Range keeps the range.
        const std::string tag = ask(server, getRequest(server, file)).header("etag");
        const Answer kept = ask(
            server, getRequest(server, file, "Range: bytes=100-199\r\nIf-Range: " + tag + "\r\n"));
        EXPECT_EQ(kept.status, 206);
        EXPECT_TRUE(kept.body == bytes.substr(100, 100));

        // HEAD must announce the full length and the right type but send no body.
        const Answer head = ask(server, getRequest(server, file, {}, "HEAD"));
        EXPECT_EQ(head.status, 200) << file;
        EXPECT_EQ(head.header("content-length"), size) << file;
        EXPECT_EQ(head.body, "") << file;
        EXPECT_EQ(head.header("content-type"),
                  file.ends_with(".mp3") ? "audio/mpeg" : "image/jpeg");
    }
}

TEST_F(ShareServer, EachNewDeviceIsReportedOnce) {
    ShareProcess server({package});
    ASSERT_TRUE(server.started());
    // Changes the first character to make a token that differs: 'a' becomes 'b', and anything else
    // becomes 'a'.
    std::string wrong = server.token();
    wrong[0] = wrong[0] == 'a' ? 'b' : 'a';
    // A device that has not got the address is none.
    ask(server, "GET /" + wrong + "/index.html HTTP/1.1\r\n\r\n", "127.0.0.20");
    // Two sources each ask twice, each time for a page and a missing file. Only the first request
    // from each source may produce a device line, and the 404s add none.
    for (const char* source : {"127.0.0.21", "127.0.0.22", "127.0.0.21", "127.0.0.22"}) {
        EXPECT_EQ(ask(server, getRequest(server, "index.html"), source).status, 200);
        EXPECT_EQ(ask(server, getRequest(server, "no-such.jpg"), source).status, 404);
    }
    // nextLine waits up to the given time for the next line the server writes.
    EXPECT_EQ(server.nextLine(5s), "device 127.0.0.21");
    EXPECT_EQ(server.nextLine(5s), "device 127.0.0.22");
    // Each line is out before its answer, so nothing more is on its way.
    EXPECT_EQ(server.nextLine(300ms), "");
    // SIGINT must also end the server with exit code 0.
    EXPECT_EQ(server.stop(SIGINT), 0) << server.errors();
}

// Reads from sock until the server closes, or (body > 0) until a head and body bytes after it
// came, at most until the deadline; how many bytes came. The first of them go into head.
std::size_t drain(int sock, std::string& head, std::chrono::seconds wait, std::size_t body = 0) {
    std::size_t received = 0;
    // Each recv takes up to 1 MiB.
    std::vector<char> buffer(1 << 20);
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (std::chrono::steady_clock::now() < deadline) {
        const auto headEnd = head.find("\r\n\r\n");
        // Stops once the whole body has come. With the head ending at offset h, the body starts at
        // h + 4. For example, a 200-byte head with a 256 MiB body stops at 204 + 268435456 bytes.
        if (body > 0 && headEnd != std::string::npos && received >= headEnd + 4 + body) break;
        pollfd p{sock, POLLIN, 0};
        // The 1 s poll timeout rechecks the deadline at least once a second even when nothing
        // arrives. A poll error ends reading.
        if (poll(&p, 1, 1000) < 0) break;
        const ssize_t n = recv(sock, buffer.data(), buffer.size(), MSG_DONTWAIT);
        // 0 means the peer closed, and any error other than EAGAIN or EINTR ends the loop. EAGAIN
        // happens because MSG_DONTWAIT never blocks after a poll timeout.
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) break;
        if (n < 0) continue;
        // head keeps only the start of the stream. It takes at most 4096 bytes per chunk and grows
        // only while under 4096, enough for the status line and headers.
        if (head.size() < 4096) head.append(buffer.data(), std::min<std::size_t>(n, 4096));
        received += static_cast<std::size_t>(n);
    }
    return received;
}

TEST_F(ShareServer, ABigFileIsStreamedNotHeldInMemoryAndAStalledReaderIsCut) {
    // 256 MB without using the disk: a sparse file reads as zeros.
    const fs::path big = package / "content/big.mp4";
    { std::ofstream out(big, std::ios::binary); }
    // 256 << 20 is 268435456 bytes, the Content-Length checked below.
    fs::resize_file(big, 256u << 20);
    ShareProcess server({package});
    ASSERT_TRUE(server.started());
    // A first request ensures the baseline peak already includes serving one file.
    ASSERT_EQ(ask(server, getRequest(server, "index.html")).status, 200);
    // VmHWM is the peak resident memory in kB. Comparing it before and after shows whether the big
    // file was ever held whole.
    const long before = statusField(server.pid(), "VmHWM");
    ASSERT_GT(before, 0);
    const std::string request = getRequest(server, "content/big.mp4");

    const int sock = connectFrom("127.0.0.1", server.address(), server.port());
    ASSERT_GE(sock, 0);
    ASSERT_EQ(send(sock, request.data(), request.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(request.size()));
    std::string head;
    // Waits up to 60 s for the head and the whole body.
    const std::size_t received = drain(sock, head, 60s, 256u << 20);
    close(sock);
    const long after = statusField(server.pid(), "VmHWM");
    EXPECT_EQ(head.rfind("HTTP/1.1 200", 0), 0u) << head;
    EXPECT_NE(head.find("Content-Length: 268435456"), std::string::npos) << head;
    // received counts the head too, so it equals the body size plus the head up to and including
    // the blank line.
    EXPECT_EQ(received, (256u << 20) + head.find("\r\n\r\n") + 4);
    // 32 * 1024 kB is 32 MiB, an eighth of the file.
    EXPECT_LT(after - before, 32 * 1024) << "peak resident memory grew from " << before << " kB";

    // Two devices that ask for it and then take nothing are cut when they stop taking it, and
    // hold up nobody meanwhile.
    std::vector<int> stalled;
    for (int i = 0; i < 2; ++i) {
        stalled.push_back(connectFrom("127.0.0.41", server.address(), server.port()));
        ASSERT_GE(stalled.back(), 0);
        ASSERT_EQ(send(stalled.back(), request.data(), request.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(request.size()));
    }
    const auto start = std::chrono::steady_clock::now();
    // Meanwhile a third device's requests must each be answered within 3 s, and all three together
    // within 2 s.
    for (const char* file : {"index.html", "content/PageConfig.js", "content/book/E1-00001.jpg"}) {
        const Answer answer = ask(server, getRequest(server, file), "127.0.0.42", 3s);
        EXPECT_EQ(answer.status, 200) << file;
        EXPECT_EQ(answer.body, readFile(package / file)) << file;
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    // Gives the server time to cut the stalled readers before they are drained.
    std::this_thread::sleep_for(7s);
    for (const int s : stalled) {
        std::string ignored;
        // A cut connection yields only what was already buffered before it closed. A reader still
        // being served could keep receiving for the 10 s, so under 64 MiB shows the cut.
        EXPECT_LT(drain(s, ignored, 10s), 64u << 20) << "a stalled reader was never cut";
        close(s);
    }
    // Removing the big file keeps it out of the later tests that share this package.
    fs::remove(big);
}

TEST_F(ShareServer, AShelfOfBooksWithCoversAndNumbers) {
    // The second book is made with 2 as its count, and the cases below expect its E1-00003.jpg to
    // be missing.
    const fs::path second = makePackage(dir->path() / "春天來了(E0002)", 2);
    ASSERT_FALSE(second.empty());
    ShareProcess server({package, second});
    ASSERT_TRUE(server.started());
    // With two packages, the token's root is a shelf page rather than a book.
    const Answer shelf = ask(server, getRequest(server, ""));
    ASSERT_EQ(shelf.status, 200);
    EXPECT_EQ(shelf.header("content-type"), "text/html; charset=utf-8");
    EXPECT_EQ(shelf.header("cache-control"), "no-cache");
    EXPECT_EQ(shelf.header("content-security-policy"), policy);
    // The shelf shows each name without its parenthesized part, links books by number starting at
    // 1, and uses each book's E1-00001.jpg as a cover.
    for (const char* part :
         {"<html lang=\"zh-Hant\">", "name=\"viewport\"", "<span>小熊去野餐</span>",
          "<span>春天來了</span>", "href=\"1/\"", "href=\"2/\"",
          "src=\"1/content/book/E1-00001.jpg\"", "src=\"2/content/book/E1-00001.jpg\""})
        EXPECT_NE(shelf.body.find(part), std::string::npos) << part << "\n" << shelf.body;
    // No "(E000" may appear, so the parenthesized part of both folder names is stripped.
    EXPECT_EQ(shelf.body.find("(E000"), std::string::npos);

    struct Case {
        std::string path;
        int status;
        fs::path file;  // the body, when 200
    };
    // Book numbers must match exactly: 0, 3 and the leading-zero 01 are 404. A dot-dot path never
    // reaches another book, index.html at the shelf root is 404, and "2" without a slash
    // redirects.
    const std::vector<Case> cases = {
        {"1/", 200, package / "index.html"},
        {"2/", 200, second / "index.html"},
        {"2/content/PageConfig.js", 200, second / "content/PageConfig.js"},
        {"1/content/PageConfig.js", 200, package / "content/PageConfig.js"},
        {"2/content/book/E1-00001.jpg", 200, second / "content/book/E1-00001.jpg"},
        {"2/content/book/E1-00003.jpg", 404, {}},
        {"2", 308, {}},
        {"3/", 404, {}},
        {"0/", 404, {}},
        {"01/", 404, {}},
        {"1/../2/index.html", 404, {}},
        {"index.html", 404, {}},
    };
    for (const Case& c : cases) {
        const Answer answer = ask(server, getRequest(server, c.path));
        EXPECT_EQ(answer.status, c.status) << c.path;
        if (c.status == 200) {
            EXPECT_EQ(answer.body, readFile(c.file)) << c.path;
        } else if (c.status == 308) {
            EXPECT_EQ(answer.header("location"), "/" + server.token() + "/2/");
        }
    }
}

TEST_F(ShareServer, EndsWithItsParent) {
    // sh starts the server as its own child, says its process id, and waits; then sh is killed.
    qbt::test::ChildProcess::Options options;
    options.pipeOutput = true;
    // In sh -c, $0 is the program and $@ the rest of the arguments. The server thus gets --parent
    // set to the shell's own pid ($$), the shell echoes the server's pid from $!, and wait keeps
    // the shell alive until it is killed.
    qbt::test::ChildProcess shell("/bin/sh",
                                  {"-c", "\"$0\" \"$@\" --parent $$ & echo \"pid $!\"; wait",
                                   QBT_SHARE_PROGRAM, package.string(), "--listen", "127.0.0.1:0"},
                                  options);
    pid_t pid = 0;
    int port = 0;
    // Two lines are expected, the shell's "pid" line and the server's "serving" line, in either
    // order.
    for (int i = 0; i < 2; ++i) {
        std::string line;
        ASSERT_EQ(shell.readLine(line, 30s), qbt::test::ChildProcess::Read::Line);
        if (line.rfind("pid ", 0) == 0) pid = std::atoi(line.c_str() + 4);
        const std::string lead = "serving http://127.0.0.1:";
        if (line.rfind(lead, 0) == 0) port = std::atoi(line.c_str() + lead.size());
    }
    ASSERT_GT(pid, 0);
    ASSERT_GT(port, 0);
    const std::string state = "/proc/" + std::to_string(pid) + "/stat";
    // Gone, or a zombie that nobody reaps here (the state after the name in /proc/PID/stat).
    auto ended = [&] {
        std::ifstream in(state);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // The last ')' is used because the process name inside the parentheses may itself contain
        // ')' or spaces. The state letter is two characters after it, so "42 (x) Z ..." gives 'Z'.
        const auto close = text.rfind(')');
        return text.empty() || (close != std::string::npos && text.size() > close + 2 &&
                                (text[close + 2] == 'Z' || text[close + 2] == 'X'));
    };
    ASSERT_FALSE(ended());
    // Only the shell is killed and reaped here. The server gets no signal from the test and must
    // end on its own.
    shell.kill();
    // Its port is free again once its last thread is gone (the first may show as a zombie
    // before that).
    auto listening = [&] {
        const int sock = connectFrom("127.0.0.1", "127.0.0.1", port);
        if (sock >= 0) close(sock);
        return sock >= 0;
    };
    // Polls up to 100 times at 50 ms, about 5 s, until the server has ended and its port refuses
    // connections.
    for (int i = 0; i < 100 && (!ended() || listening()); ++i) std::this_thread::sleep_for(50ms);
    const bool gone = ended();
    // A surviving server is killed so it does not outlast the test.
    if (!gone) ::kill(pid, SIGKILL);
    EXPECT_TRUE(gone) << "the server outlived its parent";
    EXPECT_FALSE(listening());
}

TEST_F(ShareServer, AConnectionCarriesTheNextRequestsUntilARefusal) {
    ShareProcess server({package});
    ASSERT_TRUE(server.started());
    // Counts occurrences of what in text. Each search restarts one past the last match, so
    // overlapping matches count too.
    const auto count = [](const std::string& text, const std::string& what) {
        std::size_t n = 0;
        for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
        return n;
    };
    // Two requests sent at once are answered in order on the one connection; the second asks
    // to close it.
    const std::string index = readFile(package / "index.html");
    const std::string script = readFile(package / "player/player.js");
    // Both requests go out in one send. The second carries Connection: close, so the server ends
    // the connection after answering it.
    std::string both = getRequest(server, "index.html") +
                       getRequest(server, "player/player.js", "Connection: close\r\n");
    std::string raw =
        qbt::test::rawExchange("127.0.0.1", server.address(), server.port(), both, 10s, 16 << 20);
    // firstAnswerEnd gives the offset just past the first complete answer, or 0 while none is
    // complete.
    const std::size_t first = qbt::test::firstAnswerEnd(raw, false);
    ASSERT_GT(first, 0u) << raw.substr(0, 400);
    EXPECT_EQ(raw.rfind("HTTP/1.1 200", 0), 0u);
    // The first answer announces a 5 s keep-alive, which the idle check at the end relies on.
    EXPECT_NE(raw.substr(0, first).find("Keep-Alive: timeout=5"), std::string::npos);
    // The first body must end exactly where the first answer ends.
    EXPECT_EQ(raw.substr(first - index.size(), index.size()), index);
    const std::string second = raw.substr(first);
    EXPECT_EQ(second.rfind("HTTP/1.1 200", 0), 0u) << second.substr(0, 200);
    EXPECT_NE(second.find("Connection: close"), std::string::npos);
    ASSERT_GE(second.size(), script.size());
    EXPECT_EQ(second.substr(second.size() - script.size()), script);

    // After a refusal the connection ends: what follows is not taken as a request.
    both = getRequest(server, "no-such-file.html") + getRequest(server, "index.html");
    raw = qbt::test::rawExchange("127.0.0.1", server.address(), server.port(), both, 10s, 16 << 20);
    EXPECT_EQ(raw.rfind("HTTP/1.1 404", 0), 0u) << raw.substr(0, 200);
    // Exactly one status line appears, so the request after the 404 was never answered.
    EXPECT_EQ(count(raw, "HTTP/1.1 "), 1u) << raw;
    EXPECT_NE(raw.find("Connection: close"), std::string::npos);

    // Three requests one after the other on one connection, each read by its length.
    const int sock = connectFrom("127.0.0.1", server.address(), server.port());
    ASSERT_GE(sock, 0);
    for (int i = 0; i < 3; ++i) {
        const std::string request = getRequest(server, "index.html");
        ASSERT_EQ(send(sock, request.data(), request.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(request.size()));
        std::string answer;
        char buffer[65536];
        // Reads until one complete answer has come. It fails if nothing arrives within 5 s or the
        // connection closes first.
        while (qbt::test::firstAnswerEnd(answer, false) == 0) {
            pollfd p{sock, POLLIN, 0};
            ASSERT_GT(poll(&p, 1, 5000), 0) << "request " << i;
            const ssize_t n = recv(sock, buffer, sizeof buffer, 0);
            ASSERT_GT(n, 0) << "request " << i << " closed";
            answer.append(buffer, static_cast<std::size_t>(n));
        }
        EXPECT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u);
        // Nothing follows the answer, because each request is sent only after the previous answer
        // is complete.
        EXPECT_EQ(answer.size(), qbt::test::firstAnswerEnd(answer, false));
    }
    // A kept connection that stays idle is closed after the time its answers announced.
    const auto idle = std::chrono::steady_clock::now();
    pollfd p{sock, POLLIN, 0};
    // Readable followed by a recv of 0 means the server closed the idle connection.
    ASSERT_GT(poll(&p, 1, 10000), 0) << "an idle connection is kept for ever";
    char byte = 0;
    EXPECT_EQ(recv(sock, &byte, 1, 0), 0);
    // Requiring at least 4 s of the announced 5 leaves room for timer slack.
    EXPECT_GE(std::chrono::steady_clock::now() - idle, 4s);
    close(sock);
}

}  // namespace
}  // namespace qbt::share::test
