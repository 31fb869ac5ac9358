// The share server's path checks, types, ranges and dates, as functions.
#include "share_http.h"
#include "share_paths.h"
#include "share_site.h"
#include "temp_folder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <set>

namespace qbt::share {
namespace {

TEST(SharePaths, DecodesOnceAndRefusesBrokenEscapes) {
    // Each input is paired with its expected decoded text. The %00 row is checked against a
    // one-byte NUL string built at the check itself.
    const std::pair<const char*, const char*> decoded[] = {
        {"content/book/E1-00001.jpg", "content/book/E1-00001.jpg"},
        {"%E5%B0%8F%E7%86%8A.jpg", "小熊.jpg"},
        {"%2541%252F.jpg", "%41%2F.jpg"},  // once only
        {"a%2fb", "a/b"},
        {"a+b", "a+b"},
        {"%00", std::string("\0", 1).c_str()},
    };
    for (const auto& [in, out] : decoded) {
        const auto got = percentDecode(in);
        ASSERT_TRUE(got) << in;
        // A char pointer stops at a NUL, so the expected value for %00 is built here as a one-byte
        // string.
        EXPECT_EQ(*got, std::string(in) == "%00" ? std::string("\0", 1) : std::string(out)) << in;
    }
    // An escape needs two hex digits: a lone or trailing "%", a single digit and non-hex letters
    // are all refused.
    for (const char* broken : {"%", "%4", "a%zz", "%g0", "abc%"})
        EXPECT_FALSE(percentDecode(broken)) << broken;
}

TEST(SharePaths, RefusesEveryWayOutAndEveryHiddenName) {
    // Two dots inside a name, spaces, "#", "%" and "?" are allowed. "%41%2F.jpg" is taken as a
    // literal name, because it is checked after decoding.
    for (const char* good : {"index.html", "content/book/E1-00001.jpg", "a..b.jpg",
                             "小熊 #1 100% ?.jpg", "%41%2F.jpg"})
        EXPECT_TRUE(isSafeRelativePath(good)) << good;
    // The length is given explicitly, so the NUL and the ".jpg" after it stay in the string.
    const std::string withNul("index.html\0.jpg", 15);
    // Refused: empty, absolute, "." and ".." segments, empty segments, a trailing slash,
    // backslashes, names with a leading dot at any depth, an embedded NUL, and an overlong path.
    for (const std::string& bad :
         {std::string(), std::string("/etc/passwd"), std::string(".."), std::string("../x"),
          std::string("a/../b"), std::string("a/./b"), std::string("./a"), std::string("a//b"),
          std::string("a/"), std::string("content\\..\\x"), std::string(".hidden"),
          std::string("a/.git/config"), withNul, std::string(5000, 'a')})
        EXPECT_FALSE(isSafeRelativePath(bad)) << bad;
}

// The one-step lookup and the walk used where the kernel has none give the same answers.
TEST(SharePaths, FilesOpenOnlyInsideAndNeverThroughALink) {
    namespace fs = std::filesystem;
    const qbt::test::TempFolder dir("qbt_share_paths_");
    const fs::path root = dir.path() / "book";
    fs::create_directories(root / "content/book");
    fs::create_directories(dir.path() / "outside");
    std::ofstream(root / "content/book/page.jpg") << "page";
    std::ofstream(dir.path() / "outside/secret.txt") << "secret";
    fs::create_symlink("page.jpg", root / "content/book/inside.jpg");
    fs::create_symlink(dir.path() / "outside/secret.txt", root / "content/book/outside.jpg");
    fs::create_directory_symlink("book", root / "content/linked");
    fs::create_directory_symlink(dir.path() / "outside", root / "content/escape");
    ASSERT_EQ(::mkfifo((root / "content/pipe.mp3").c_str(), 0600), 0);
    // All lookups start from this folder handle, not from a path string.
    const OpenFile folder = openFolder(root);
    ASSERT_TRUE(folder.isOpen());
    const std::pair<const char*, bool> cases[] = {
        {"content/book/page.jpg", true},
        {"content/book/inside.jpg", false},
        {"content/book/outside.jpg", false},
        {"content/linked/page.jpg", false},
        {"content/escape/secret.txt", false},
        {"content/pipe.mp3", false},
        {"content/book", false},
        {"content/book/missing.jpg", false},
    };
    for (const auto& [path, opens] : cases) {
        // openInside and the folder-by-folder walk must agree on every case. For the walk, "opens"
        // means an fd that fstat shows to be a regular file.
        EXPECT_EQ(openInside(folder, path).isOpen(), opens) << path;
        const int fd = openByWalk(folder.fd(), path);
        struct stat info {};
        EXPECT_EQ(fd >= 0 && ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode), opens) << path;
        // Closes the walk's fd on every case, so the loop leaks nothing.
        if (fd >= 0) ::close(fd);
    }
}

TEST(ShareHttp, ReadsOnlyPlainHttp1Heads) {
    using namespace std::string_literals;
    const std::pair<std::string, bool> cases[] = {
        {"GET /a/b.jpg?x=1 HTTP/1.1\r\nHost: x\r\nRange: bytes=0-9\r\n\r\n", true},
        {"HEAD /a HTTP/1.0\nHost: x\n\n", true},  // lines ended by LF alone
        {"GET /a HTTP/1.1\r\nX-Name: 小熊\r\nX-Empty:\r\n\r\n", true},
        {"GET /a HTTP/2.0\r\n\r\n", false},
        {"GET /a\r\n\r\n", false},
        {"GET  /a HTTP/1.1\r\n\r\n", false},
        {"GET /a HTTP/1.1 x\r\n\r\n", false},
        {"G(T /a HTTP/1.1\r\n\r\n", false},
        {"GET /a\0b HTTP/1.1\r\n\r\n"s, false},
        {"GET /a HTTP/1.1\r\nHost x\r\n\r\n", false},
        {"GET /a HTTP/1.1\r\nHost : x\r\n\r\n", false},
        {"GET /a HTTP/1.1\r\n: x\r\n\r\n", false},
        {"GET /a HTTP/1.1\r\nX-A: 1\r\n folded\r\n\r\n", false},
        {"GET /a HTTP/1.1\r\nX-A: 1\0 2\r\n\r\n"s, false},
        {"HELLO\r\n\r\n", false},
    };
    for (const auto& [head, good] : cases) {
        Request req;
        EXPECT_EQ(parseRequest(head, req), good) << head;
    }
    Request req;
    ASSERT_TRUE(
        parseRequest("GET /t/x HTTP/1.1\r\nRANGE:  bytes=0-9 \r\nRange: bytes=5-\r\n\r\n", req));
    EXPECT_EQ(req.method, "GET");
    EXPECT_EQ(req.target, "/t/x");
    EXPECT_EQ(req.header("range"), "bytes=0-9");  // the first one, trimmed
    // Host was never sent, so has() is false; nothing adds a default.
    EXPECT_FALSE(req.has("host"));

    // Whether the connection carries another request.
    const std::pair<const char*, bool> connections[] = {
        {"GET / HTTP/1.1\r\n\r\n", true},
        {"GET / HTTP/1.1\r\nConnection: Close\r\n\r\n", false},
        {"GET / HTTP/1.0\r\n\r\n", false},
        {"GET / HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", true},
    };
    for (const auto& [head, keeps] : connections) {
        Request r;
        ASSERT_TRUE(parseRequest(head, r)) << head;
        EXPECT_EQ(r.keepsConnection(), keeps) << head;
    }
}

TEST(ShareHttp, AnswerHeadsSayTheLengthAndTheConnection) {
    const std::vector<std::pair<std::string, std::string>> always = {{"X-Always", "1"}};
    Answer text;
    text.setBody("hello", "text/plain");
    // The fixed headers come first, right after the status line. Keep-alive true with 5 and 500
    // gives "Keep-Alive: timeout=5, max=500".
    EXPECT_EQ(answerHead(text, always, true, 5, 500),
              "HTTP/1.1 200 OK\r\nX-Always: 1\r\nContent-Type: text/plain\r\n"
              "Content-Length: 5\r\nKeep-Alive: timeout=5, max=500\r\n\r\n");
    Answer unchanged;
    unchanged.status = 304;
    // A 304 carries no Content-Length. Keep-alive false gives "Connection: close" in place of
    // Keep-Alive.
    EXPECT_EQ(answerHead(unchanged, {}, false, 5, 500),
              "HTTP/1.1 304 Not Modified\r\nConnection: close\r\n\r\n");
    Answer part;
    part.status = 206;
    part.fileFd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(part.fileFd, 0);
    // Content-Length comes from fileLength, not from the open file: /dev/null is empty, yet the
    // head says 1234.
    part.fileLength = 1234;
    EXPECT_NE(answerHead(part, {}, true, 5, 500).find("\r\nContent-Length: 1234\r\n"),
              std::string::npos);
    EXPECT_EQ(answerHead(part, {}, true, 5, 500).rfind("HTTP/1.1 206 Partial Content\r\n", 0), 0u);
}

TEST(SharePaths, ContentTypesByExtension) {
    // Extensions match in any case, as in a.JPG. An unknown extension, or no extension in the last
    // segment as in "dir.jpg/file", gives application/octet-stream.
    const std::pair<const char*, const char*> types[] = {
        {"index.html", "text/html; charset=utf-8"},
        {"player/player.js", "text/javascript; charset=utf-8"},
        {"player/player.css", "text/css; charset=utf-8"},
        {"content/PageTexts.json", "application/json"},
        {"content/PageConfig.xml", "application/xml"},
        {"a.JPG", "image/jpeg"},
        {"a.jpeg", "image/jpeg"},
        {"a.png", "image/png"},
        {"a.gif", "image/gif"},
        {"a.webp", "image/webp"},
        {"a.svg", "image/svg+xml"},
        {"content/voice/1.mp3", "audio/mpeg"},
        {"a.m4a", "audio/mp4"},
        {"a.mp4", "video/mp4"},
        {"a.woff", "font/woff"},
        {"a.woff2", "font/woff2"},
        {"favicon.ico", "image/x-icon"},
        {"eBook", "application/octet-stream"},
        {"a.exe", "application/octet-stream"},
        {"dir.jpg/file", "application/octet-stream"},
    };
    for (const auto& [name, type] : types) EXPECT_EQ(contentTypeFor(name), type) << name;
}

TEST(SharePaths, RangesAreCutToTheFileOrRefused) {
    struct Case {
        const char* header;
        RangeAnswer answer;
        std::uint64_t first, last;
    };
    // For a 1000-byte file, the last byte is at 999. Ends past the file are cut to 999, and "-100"
    // means the last 100 bytes, 900 to 999. A start at or past 1000 and "-0" are unsatisfiable.
    // Spaces, lists, reversed or non-numeric ranges, numbers that overflow and other units fall
    // back to the whole file.
    const Case cases[] = {
        {"bytes=100-199", RangeAnswer::Part, 100, 199},
        {"bytes=0-0", RangeAnswer::Part, 0, 0},
        {"bytes=900-", RangeAnswer::Part, 900, 999},
        {"bytes=900-5000", RangeAnswer::Part, 900, 999},
        {"bytes=-100", RangeAnswer::Part, 900, 999},
        {"bytes=-5000", RangeAnswer::Part, 0, 999},
        {"Bytes=1-2", RangeAnswer::Part, 1, 2},
        {"bytes = 1-2", RangeAnswer::Whole, 0, 0},
        {"bytes=1000-", RangeAnswer::Unsatisfiable, 0, 0},
        {"bytes=5000-6000", RangeAnswer::Unsatisfiable, 0, 0},
        {"bytes=-0", RangeAnswer::Unsatisfiable, 0, 0},
        {"bytes=0-1,5-6", RangeAnswer::Whole, 0, 0},
        {"bytes=5-1", RangeAnswer::Whole, 0, 0},
        {"bytes=a-b", RangeAnswer::Whole, 0, 0},
        {"bytes=99999999999999999999-", RangeAnswer::Whole, 0, 0},
        {"items=1-2", RangeAnswer::Whole, 0, 0},
        {"", RangeAnswer::Whole, 0, 0},
    };
    for (const Case& c : cases) {
        // Preset to 7 and 7, so a Part result proves rangeOf wrote both ends.
        ByteRange range{7, 7};
        EXPECT_EQ(rangeOf(c.header, 1000, range), c.answer) << c.header;
        if (c.answer == RangeAnswer::Part) {
            EXPECT_EQ(range.first, c.first) << c.header;
            EXPECT_EQ(range.last, c.last) << c.header;
        }
    }
}

TEST(SharePaths, TokensAreLongRandomAndComparedWhole) {
    std::set<std::string> seen;
    for (int i = 0; i < 50; ++i) {
        const std::string token = newToken();
        // 26 characters from a 32-letter alphabet carry 130 bits.
        ASSERT_EQ(token.size(), 26u);
        EXPECT_EQ(token.find_first_not_of("abcdefghijklmnopqrstuvwxyz234567"), std::string::npos);
        seen.insert(token);
    }
    // All 50 tokens are distinct, so no two calls repeated.
    EXPECT_EQ(seen.size(), 50u);
    const std::string token = *seen.begin();
    EXPECT_TRUE(sameToken(token, token));
    // A prefix, a longer string, an empty string, and a string that differs only in its last
    // character are all refused: the whole token must match.
    EXPECT_FALSE(sameToken(token.substr(0, 25), token));
    EXPECT_FALSE(sameToken(token + "a", token));
    EXPECT_FALSE(sameToken("", token));
    std::string last = token;
    last.back() = last.back() == 'a' ? 'b' : 'a';
    EXPECT_FALSE(sameToken(last, token));
}

TEST(SharePaths, HttpDatesAndEntityTags) {
    // 784111777 seconds after the epoch is Sun, 06 Nov 1994 08:49:37 GMT. Parsing the same text
    // gives the same number back.
    EXPECT_EQ(httpDate(784111777), "Sun, 06 Nov 1994 08:49:37 GMT");
    EXPECT_EQ(parseHttpDate("Sun, 06 Nov 1994 08:49:37 GMT"), 784111777);
    // Only the fixed GMT form is read. The older dashed form, another zone name, a day that does
    // not exist and an empty string are refused.
    for (const char* bad : {"Sunday, 06-Nov-94 08:49:37 GMT", "Sun, 06 Nov 1994 08:49:37 UTC",
                            "Sun, 31 Feb 1994 08:49:37 GMT", ""})
        EXPECT_FALSE(parseHttpDate(bad)) << bad;
    EXPECT_TRUE(tagMatches("\"a\", \"b-1\"", "\"b-1\""));
    // A weak "W/" tag matches the same strong tag, and "*" matches any tag.
    EXPECT_TRUE(tagMatches("W/\"b-1\"", "\"b-1\""));
    EXPECT_TRUE(tagMatches("*", "\"b-1\""));
    EXPECT_FALSE(tagMatches("\"b-2\"", "\"b-1\""));
}

TEST(ShareShelf, TitlesLeaveTheKeyOutAndThePageEscapesThem) {
    // A trailing parenthesised key and the space before it are removed. A name that is only a key
    // is kept whole, so a title is never empty.
    EXPECT_EQ(bookTitle("小熊去野餐(E000123)"), "小熊去野餐");
    EXPECT_EQ(bookTitle("春天 (A1)"), "春天");
    EXPECT_EQ(bookTitle("沒有鑰匙"), "沒有鑰匙");
    EXPECT_EQ(bookTitle("(E1)"), "(E1)");
    // Links are numbered by position, "1/" and "2/", not taken from the first field. Cover paths
    // are percent-encoded under them, slashes kept, as in %20 for a space and %23 for "#".
    const std::string page = shelfPage({{"/a", "<b>&\"熊\"", "content/book/小熊 #1.jpg", {}},
                                        {"/b", "二", "content/blank.jpg", {}}});
    EXPECT_NE(page.find("<html lang=\"zh-Hant\">"), std::string::npos);
    EXPECT_NE(page.find("name=\"viewport\""), std::string::npos);
    // Titles are HTML-escaped, so the raw "<b>" never reaches the page.
    EXPECT_NE(page.find("&lt;b&gt;&amp;&quot;熊&quot;"), std::string::npos);
    EXPECT_EQ(page.find("<b>"), std::string::npos);
    EXPECT_NE(page.find("href=\"1/\""), std::string::npos);
    EXPECT_NE(page.find("src=\"1/content/book/%E5%B0%8F%E7%86%8A%20%231.jpg\""), std::string::npos);
    EXPECT_NE(page.find("href=\"2/\""), std::string::npos);
    EXPECT_NE(page.find("src=\"2/content/blank.jpg\""), std::string::npos);
}

}  // namespace
}  // namespace qbt::share
