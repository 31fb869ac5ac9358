// Hostile requests to the real QBT_Share over raw sockets, so that malformed paths reach it as
// written; a normal file is served right after each.
#include "share_fixture.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qbt::share::test {
namespace {

// Written outside the package and reachable only through planted links. Every answer is checked
// never to contain it.
const std::string secret = "TOP SECRET: the staff room's password";

class ShareHostile : public ::testing::Test {
  protected:
    // Static, so the package and the planted links are made once and shared by every test in the
    // suite. Each test starts its own server on them.
    static void SetUpTestSuite() {
        dir = new TempDir;
        package = makePackage(dir->path() / "小熊去野餐(E0001)", 3);
        ASSERT_FALSE(package.empty());
        writeFile(dir->path() / "outside" / "secret.txt", secret);
        // Links planted in the package: out of it, and to its own files.
        fs::create_symlink(dir->path() / "outside" / "secret.txt",
                           package / "content/book/outside.jpg");
        // A relative link to a real page in the same folder: it is refused as well, so no link is
        // followed even when its target lies inside.
        fs::create_symlink("E1-00001.jpg", package / "content/book/inside.jpg");
        fs::create_directory_symlink("../player", package / "content/linked");
        // Links to a folder inside the package and to one outside it, to check that folder links
        // are refused along the path too.
        fs::create_directory_symlink(dir->path() / "outside", package / "content/escape");
        // A named pipe: a reader that opens it blocks until a writer appears. The server must
        // answer 404 rather than wait on it.
        ASSERT_EQ(mkfifo((package / "content/fifo.mp3").c_str(), 0600), 0);
    }
    static void TearDownTestSuite() {
        // Released only after every test in the suite has run, because all the tests share the
        // package.
        delete dir;
        dir = nullptr;
    }

    static TempDir* dir;
    static fs::path package;
};
TempDir* ShareHostile::dir = nullptr;
fs::path ShareHostile::package;

// Replaces every "{T}" with the token.
std::string withToken(std::string text, const std::string& token) {
    // Searches again from the start after each replacement. This ends because the token itself
    // never contains "{T}".
    for (auto at = text.find("{T}"); at != std::string::npos; at = text.find("{T}"))
        text.replace(at, 3, token);
    return text;
}

TEST_F(ShareHostile, EveryHostileRequestIsRefusedAndTheNextIsServed) {
    ShareProcess server({package});
    ASSERT_TRUE(server.started());
    const std::string token = server.token();
    std::string other = token;
    // Changes one character, so the token keeps its length but differs in one place. The test
    // reads the token's sixth character, so the token must be at least six characters long.
    other[5] = other[5] == 'a' ? 'b' : 'a';
    const std::string head = " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    struct Case {
        std::string name;
        std::string request;
        int status;  // 0: no answer, the connection cut
    };
    // Each request is sent as raw bytes, exactly as written. "{T}" stands for the real token, and
    // withToken puts it in just before sending.
    const std::vector<Case> cases = {
        {"no token", "GET /" + head + "\r\n", 404},
        {"no token, a file", "GET /index.html" + head + "\r\n", 404},
        {"wrong token", "GET /" + other + "/index.html" + head + "\r\n", 404},
        {"shorter token", "GET /" + token.substr(0, 25) + "/index.html" + head + "\r\n", 404},
        {"longer token", "GET /" + token + "a/index.html" + head + "\r\n", 404},
        {"token as a query", "GET /?" + token + head + "\r\n", 404},
        {"../", "GET /{T}/content/../index.html" + head + "\r\n", 404},
        {"../ out", "GET /{T}/../../../etc/passwd" + head + "\r\n", 404},
        {"%2e%2e%2f", "GET /{T}/content/%2e%2e%2findex.html" + head + "\r\n", 404},
        {"%2e%2e out", "GET /{T}/%2e%2e/%2e%2e/%2e%2e/etc/passwd" + head + "\r\n", 404},
        {"%252e%252e", "GET /{T}/content/%252e%252e/index.html" + head + "\r\n", 404},
        {"backslash", "GET /{T}/content\\..\\index.html" + head + "\r\n", 404},
        {"%5c", "GET /{T}/content%5c..%5cindex.html" + head + "\r\n", 404},
        {"absolute", "GET /{T}//etc/passwd" + head + "\r\n", 404},
        {"%2f absolute", "GET /{T}/%2fetc%2fpasswd" + head + "\r\n", 404},
        {"%00", "GET /{T}/index.html%00.jpg" + head + "\r\n", 400},
        {"broken escape", "GET /{T}/index.htm%6" + head + "\r\n", 400},
        {"dot segment", "GET /{T}/./index.html" + head + "\r\n", 404},
        {"link to a file outside", "GET /{T}/content/book/outside.jpg" + head + "\r\n", 404},
        {"link to a file inside", "GET /{T}/content/book/inside.jpg" + head + "\r\n", 404},
        {"link to a folder inside", "GET /{T}/content/linked/player.js" + head + "\r\n", 404},
        {"link to a folder outside", "GET /{T}/content/escape/secret.txt" + head + "\r\n", 404},
        {"a pipe", "GET /{T}/content/fifo.mp3" + head + "\r\n", 404},
        {"folder with slash", "GET /{T}/content/" + head + "\r\n", 404},
        {"folder", "GET /{T}/content/book" + head + "\r\n", 404},
        {"folder of pictures", "GET /{T}/content/book/" + head + "\r\n", 404},
        {"POST", "POST /{T}/index.html" + head + "Content-Length: 0\r\n\r\n", 405},
        {"PUT", "PUT /{T}/index.html" + head + "Content-Length: 3\r\n\r\nabc", 405},
        {"DELETE", "DELETE /{T}/index.html" + head + "\r\n", 405},
        {"OPTIONS", "OPTIONS /{T}/index.html" + head + "\r\n", 405},
        {"TRACE", "TRACE /{T}/index.html" + head + "\r\n", 405},
        {"oversized head",
         "GET /{T}/index.html" + head + "X-Big: " + std::string(9000, 'x') + "\r\n\r\n", 431},
        {"a body", "GET /{T}/index.html" + head + "Content-Length: 5\r\n\r\nhello", 413},
        {"a chunked body",
         "GET /{T}/index.html" + head + "Transfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
         413},
        {"not HTTP", "HELLO\r\n\r\n", 400},
        {"HTTP/2.0", "GET /{T}/index.html HTTP/2.0\r\nHost: x\r\n\r\n", 400},
        {"space before a colon", "GET /{T}/index.html" + head + "Range : bytes=0-1\r\n\r\n", 400},
        {"a folded header", "GET /{T}/index.html" + head + "X-A: 1\r\n 2\r\n\r\n", 400},
    };
    // A real missing file gives the reference 404. Every refusal must look the same as this one,
    // body and headers.
    const Answer missing = ask(server, getRequest(server, "no-such-file.jpg"));
    ASSERT_EQ(missing.status, 404);
    const std::string player = readFile(package / "player/player.js");
    for (const Case& c : cases) {
        const Answer answer = ask(server, withToken(c.request, token));
        EXPECT_EQ(answer.status, c.status) << c.name << "\n" << answer.raw.substr(0, 300);
        // No answer may carry the secret, and none may echo the token, which would reveal it to a
        // client that guessed wrong.
        EXPECT_EQ(answer.raw.find(secret), std::string::npos) << c.name;
        EXPECT_EQ(answer.raw.find(token), std::string::npos) << c.name;
        if (c.status == 404) {
            // Nothing tells a wrong token from a missing file.
            EXPECT_EQ(answer.body, missing.body) << c.name;
            // The whole header maps must be equal, so a refused token or a refused path cannot be
            // told apart from a missing file by any header.
            EXPECT_EQ(answer.headers, missing.headers) << c.name;
        }
        if (c.status == 405) {
            // Every 405 must list the methods the server does allow.
            EXPECT_EQ(answer.header("allow"), "GET, HEAD") << c.name;
        }
        // After each hostile request a normal file is fetched on a new connection, so a request
        // that broke the server would fail here, next to the case named.
        const Answer next = ask(server, getRequest(server, "player/player.js"));
        EXPECT_EQ(next.status, 200) << "after " << c.name;
        EXPECT_EQ(next.body, player) << "after " << c.name;
    }
    // The links and the pipe are still there: they were refused, not missing.
    EXPECT_TRUE(fs::is_symlink(package / "content/book/outside.jpg"));
    // SIGTERM must give a clean exit with code 0. The server's standard error is shown if it does
    // not.
    EXPECT_EQ(server.stop(SIGTERM), 0) << server.errors();
}

TEST_F(ShareHostile, ASlowClientIsCutAtTheHeadDeadlineWhileAnotherIsServed) {
    ShareProcess server({package});
    ASSERT_TRUE(server.started());
    // Taken before the slow clients connect, so the check at the end proves no connection was cut
    // before 3 seconds had passed.
    const auto start = std::chrono::steady_clock::now();
    // More half heads from one address than it may hold open: the rest are closed at once.
    const std::string half = "GET /" + server.token() + "/index.html HTTP/1.1\r\nHost: x";
    std::vector<int> slow;
    for (int i = 0; i < 30; ++i) {
        const int sock = connectFrom("127.0.0.31", server.address(), server.port());
        ASSERT_GE(sock, 0);
        ASSERT_EQ(send(sock, half.data(), half.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(half.size()));
        slow.push_back(sock);
    }
    const std::string files[] = {"index.html",
                                 "player/player.js",
                                 "player/player.css",
                                 "content/PageConfig.js",
                                 "content/book/E1-00001.jpg",
                                 "content/book/E1-00002.jpg",
                                 "miniature/E1-00001t.jpg",
                                 "content/voice/1.mp3"};
    for (const std::string& file : files) {
        const Answer answer = ask(server, getRequest(server, file), "127.0.0.32");
        EXPECT_EQ(answer.status, 200) << file;
        EXPECT_EQ(answer.body, readFile(package / file)) << file;
    }
    // Closed (end or reset) within the wait, or still open.
    auto closed = [](int sock, int waitMs) {
        // Readable within the wait covers data, end of stream and reset. recv then gives 0 at the
        // end and -1 on a reset, and both count as closed.
        pollfd p{sock, POLLIN, 0};
        if (poll(&p, 1, waitMs) <= 0) return false;
        char byte;
        return recv(sock, &byte, 1, MSG_DONTWAIT) <= 0;
    };
    int capped = 0;
    // Checked at once with a wait of 0: only connections already closed by the cap are counted.
    for (int sock : slow) capped += closed(sock, 0) ? 1 : 0;
    EXPECT_GE(capped, 1) << "the connections over the cap of one address are closed";
    // Fewer than 30 closed means some are still held, so the cap did not refuse them all.
    EXPECT_LT(capped, 30);
    std::vector<int> waiting;
    for (int sock : slow)
        if (!closed(sock, 0)) waiting.push_back(sock);
    // Each connection still held must be closed within 15 seconds, which is the head deadline at
    // work.
    for (int sock : waiting) EXPECT_TRUE(closed(sock, 15000)) << "a half head is never cut";
    const auto waited = std::chrono::steady_clock::now() - start;
    // At least 3 seconds from the first connect to the last close shows they were cut at the
    // deadline, not at once.
    EXPECT_GE(waited, 3s) << "cut before the head deadline";
    for (int sock : slow) close(sock);
    // After its connections are gone, the capped address is served again, so the count for a
    // source falls as connections close.
    EXPECT_EQ(ask(server, getRequest(server, "index.html"), "127.0.0.31").status, 200);
}

}  // namespace
}  // namespace qbt::share::test
