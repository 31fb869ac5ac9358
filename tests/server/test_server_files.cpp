// The real QBT_Server on a free loopback port: listing and downloading update files, hostile
// requests, add-member and the stop signals.
#include "server_fixture.h"

namespace qbt::server::test {

TEST_F(ServerTest, ListsTheServableFilesOfTheUpdateFolder) {
    // Names that differ in case, another extension, a hidden file, a folder ending in .lst, a name
    // not in UTF-8, and links inside, outside and to nothing.
    writeFile(update / "b.lst", "b");
    writeFile(update / "A.LST", "A");
    writeFile(update / "c.txt", "c");
    writeFile(update / ".hidden.lst", "hidden");
    writeFile(update / "sub.lst" / "inner.lst", "inner");
    writeFile(update / "bad\xff.lst", "not UTF-8");
    writeFile(data / "outside.lst", "outside");
    fs::create_symlink("b.lst", update / "inside.lst");
    fs::create_symlink("../outside.lst", update / "link.lst");
    fs::create_symlink("missing.lst", update / "dangling.lst");
    start();
    struct Case {
        const char* extension;
        const char* body;
    };
    const Case cases[] = {
        {".lst", R"({"ok":true,"names":["A.LST","b.lst","inside.lst"]})"},
        {".LsT", R"({"ok":true,"names":["A.LST","b.lst","inside.lst"]})"},
        {".txt", R"({"ok":true,"names":["c.txt"]})"},
        {".zip", R"({"ok":true,"names":[]})"},
        {"", R"({"ok":true,"names":["A.LST","b.lst","c.txt","inside.lst"]})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.extension);
        const std::string answer = post("/api/files", {{"extension", c.extension}});
        EXPECT_EQ(statusOf(answer), 200) << answer;
        EXPECT_EQ(bodyOf(answer), c.body);
    }
}

TEST_F(ServerTest, DownloadsAFileOfTheUpdateFolderByName) {
    // 3 MiB of bytes from seed 7, large enough that the body is sent in many parts.
    const std::string big = randomBytes(3 << 20, 7);
    writeFile(update / "big.bin", big);
    writeFile(update / "empty.lst", "");
    writeFile(update / "b.lst", "content of b");
    fs::create_symlink("b.lst", update / "inside.lst");
    fs::create_directories(update / "sub");
    start();
    struct Case {
        const char* name;
        int status;
        std::string body;
    };
    const Case cases[] = {
        {"big.bin", 200, big},
        {"empty.lst", 200, ""},
        {"b.lst", 200, "content of b"},
        {"inside.lst", 200, "content of b"},  // a link that stays inside the folder
        {"missing.lst", 404, refusal},
        {"sub", 404, refusal},  // not a regular file
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string answer = post("/api/download", {{"name", c.name}});
        EXPECT_EQ(statusOf(answer), c.status);
        // A plain truth test, so a failure prints the body's size and not megabytes of bytes.
        EXPECT_TRUE(bodyOf(answer) == c.body) << "body of " << bodyOf(answer).size() << " bytes";
        if (c.status == 200) {
            EXPECT_NE(answer.find("\r\nContent-Type: application/octet-stream\r\n"),
                      std::string::npos);
        }
    }
}

TEST_F(ServerTest, RefusesHostileRequestsAndKeepsAnsweringInBoundedMemory) {
    // Any answer holding this text has served a file from outside the update folder.
    const std::string planted = "PLANTED-OUTSIDE-9d41c0";
    writeFile(data / "outside.lst", planted);
    writeFile(data / "x", planted);
    writeFile(dir.path() / "elsewhere.lst", planted);
    writeFile(update / ".hidden", planted);
    writeFile(update / "a" / "b", planted);
    writeFile(update / "b.lst", "content of b");
    fs::create_symlink("../outside.lst", update / "link.lst");
    fs::create_symlink(dir.path() / "elsewhere.lst", update / "abs-link.lst");
    start();
    // The server's resident memory in kB, before any hostile request.
    const long memoryBefore = server->residentKb();
    ASSERT_GT(memoryBefore, 0);

    const auto download = [](const std::string& nameJson) {
        return jsonPost("/api/download", R"({"name":)" + nameJson + "}");
    };
    const std::string host = "Host: 127.0.0.1\r\n";
    const std::string loginBody = R"({"account":"alice","password":"secret pass"})";
    std::string manyRanges = "bytes=0-0";  // 1,900 parts, still within httplib's line limit
    for (int i = 1; i < 1900; ++i) manyRanges += ",0-0";
    std::string manyHeaders;  // 16 MB of short header lines
    while (manyHeaders.size() < (16u << 20)) manyHeaders += "X-Filler: 0123456789\r\n";
    // A gzip stream of 22 bytes; the length is given since the bytes hold NULs.
    const std::string gzipped(
        "\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03\xab\xae\x05\x00\x43\xbf\xa6\xa3\x02\x00\x00\x00",
        22);

    struct Case {
        const char* what;
        std::string request;
        int status;  // 0: refused in any way, or the connection closed
    };
    const Case cases[] = {
        {"parent folder", download(R"("../x")"), 404},
        {"parent folder file", download(R"("../outside.lst")"), 404},
        {"subfolder", download(R"("a/b")"), 404},
        {"backslash", download(R"("..\\outside.lst")"), 404},
        {"encoded dots", download(R"("%2e%2e")"), 404},
        {"encoded slash", download(R"("..%2foutside.lst")"), 404},
        {"absolute path", download(json((dir.path() / "elsewhere.lst").string()).dump()), 404},
        {"link to outside", download(R"("link.lst")"), 404},
        {"absolute link to outside", download(R"("abs-link.lst")"), 404},
        {"hidden file", download(R"(".hidden")"), 404},
        {"encoded NUL", download(R"("%00")"), 404},
        {"NUL", download(R"("b.lst\u0000.txt")"), 404},
        {"dot dot", download(R"("..")"), 404},
        {"empty name", download(R"("")"), 404},
        {"name not text", download("42"), 400},
        {"not JSON", jsonPost("/api/download", "name=b.lst"), 400},
        {"path with dots", "GET /%2e%2e/outside.lst HTTP/1.1\r\n" + host + "\r\n", 404},
        {"path below a route", "GET /api/date/../../outside.lst HTTP/1.1\r\n" + host + "\r\n", 404},
        {"query", "GET /api/date?name=../x HTTP/1.1\r\n" + host + "\r\n", 404},
        {"NUL in path", jsonPost("/api/download%00", R"({"name":"b.lst"})"), 404},
        {"other method", "PUT /api/login HTTP/1.1\r\n" + host + "Content-Length: 0\r\n\r\n", 404},
        {"preflight", "OPTIONS /api/login HTTP/1.1\r\n" + host + "\r\n", 404},
        {"HEAD", "HEAD /api/date HTTP/1.1\r\n" + host + "\r\n", 404},
        {"10 GB body",
         "POST /api/login HTTP/1.1\r\n" + host +
             "Content-Type: application/json\r\nContent-Length: 10737418240\r\n\r\n{}",
         413},
        {"10 GB body after 100-continue",
         "POST /api/login HTTP/1.1\r\n" + host +
             "Content-Type: application/json\r\nExpect: 100-continue\r\n"
             "Content-Length: 10737418240\r\n\r\n",
         413},
        {"chunked body",
         "POST /api/login HTTP/1.1\r\n" + host +
             "Content-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n"
             "fffffffff\r\n{}",
         400},
        {"gzip body",
         "POST /api/login HTTP/1.1\r\n" + host +
             "Content-Type: application/json\r\nContent-Encoding: gzip\r\nContent-Length: "
             "22\r\n\r\n" +
             gzipped,
         415},
        {"no length",
         "POST /api/login HTTP/1.1\r\n" + host + "Content-Type: application/json\r\n\r\n" +
             loginBody,
         411},
        {"two lengths",
         "POST /api/login HTTP/1.1\r\n" + host +
             "Content-Type: application/json\r\nContent-Length: 2\r\nContent-Length: 2\r\n\r\n{}",
         400},
        {"above the route's limit", jsonPost("/api/files", std::string(1025, ' ')), 413},
        {"not JSON content",
         "POST /api/login HTTP/1.1\r\n" + host + "Content-Type: text/plain\r\n" +
             "Content-Length: " + std::to_string(loginBody.size()) + "\r\n\r\n" + loginBody,
         415},
        {"1 MB header line",
         "GET /api/date HTTP/1.1\r\n" + host + "X-Long: " + std::string(1 << 20, 'a') + "\r\n\r\n",
         0},
        {"many header lines", "GET /api/date HTTP/1.1\r\n" + host + manyHeaders + "\r\n", 0},
        {"long request line",
         "GET /api/date?" + std::string(100000, 'a') + " HTTP/1.1\r\n" + host + "\r\n", 0},
        {"range with many parts",
         "POST /api/download HTTP/1.1\r\n" + host +
             "Content-Type: application/json\r\nContent-Length: 16\r\nRange: " + manyRanges +
             "\r\n\r\n{\"name\":\"b.lst\"}",
         416},
        {"range",
         "POST /api/download HTTP/1.1\r\n" + host +
             "Content-Type: application/json\r\nContent-Length: 16\r\nRange: bytes=0-3,5-9\r\n\r\n"
             "{\"name\":\"b.lst\"}",
         416},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string answer = request(c.request);
        // A status of 0 stands for a closed connection with no answer.
        if (c.status != 0) {
            EXPECT_EQ(statusOf(answer), c.status) << answer.substr(0, 300);
        } else {
            EXPECT_TRUE(statusOf(answer) == 0 || statusOf(answer) >= 400) << answer.substr(0, 300);
        }
        // No hostile request may return any file's content, not even b.lst through a range.
        EXPECT_EQ(answer.find(planted), std::string::npos);
        EXPECT_EQ(answer.find("content of b"), std::string::npos);
        // Stops at the first case after which the server has gone down, so the failure points at
        // that case.
        ASSERT_TRUE(server->running());
    }
    // The server still answers probes and logins after all the cases.
    EXPECT_EQ(statusOf(probe()), 200);
    EXPECT_EQ(bodyOf(login("alice", "secret pass")), aliceAnswer);
    const long memoryAfter = server->residentKb();
    // Resident memory may grow by less than 64 MiB (64 × 1024 kB) over all the cases, the 16 MB of
    // header lines included.
    EXPECT_LT(memoryAfter, memoryBefore + 64 * 1024) << memoryBefore << " kB before";
}

TEST_F(ServerTest, AClientLeavingDuringADownloadCostsThatDownloadOnly) {
    // 40 MiB, far more than the 256 KiB read below, so each client leaves well before the download
    // ends.
    writeFile(update / "large.bin", randomBytes(40 << 20, 3));
    start();
    for (int i = 0; i < 3; ++i) {
        // Reads at most 256 KiB of the answer within 30 s, then drops the connection.
        const std::string part =
            exchange(server->port(), jsonPost("/api/download", R"({"name":"large.bin"})"),
                     std::chrono::seconds(30), 256 << 10);
        EXPECT_EQ(statusOf(part), 200);
    }
    EXPECT_TRUE(server->running());
    EXPECT_EQ(statusOf(probe()), 200);
}

TEST_F(ServerTest, AddMemberTakesThePasswordFromStandardInputOnly) {
    start();
    // The padded password, its folded form and the second password, all given to the fixture's
    // secrets.
    secrets.insert(secrets.end(), {"Carol Pw", "carol pw", "New-Secret", "new-secret"});
    // The password has outer blanks and capitals, and the school name is not ASCII.
    addMember("carol", "小星星幼兒園", "  Carol Pw ");
    MemberRow row = readMember(data, "carol");
    EXPECT_EQ(row.school, "小星星幼兒園");
    // rfind from 0 tests that the stored hash starts with the argon2id prefix.
    EXPECT_EQ(row.hash.rfind("$argon2id$", 0), 0u) << row.hash;
    // The hash is of the trimmed, lower-cased password.
    EXPECT_EQ(crypto_pwhash_str_verify(row.hash.c_str(), "carol pw", 8), 0);
    EXPECT_NE(crypto_pwhash_str_verify(row.hash.c_str(), "  Carol Pw ", 11), 0);
    secrets.push_back(row.hash);
    // A running server knows the new member at once.
    EXPECT_EQ(bodyOf(login("carol", "CAROL PW")), R"({"ok":true,"schoolName":"小星星幼兒園"})");

    // Adding again replaces the school name and the password.
    addMember("carol", "新名字幼兒園", "New-Secret");
    row = readMember(data, "carol");
    // Adding an account that already exists leaves a single row for it.
    EXPECT_EQ(row.count, 1);
    EXPECT_EQ(row.school, "新名字幼兒園");
    secrets.push_back(row.hash);
    EXPECT_EQ(bodyOf(login("carol", "carol pw")), refusal);
    EXPECT_EQ(bodyOf(login("carol", "new-secret")), R"({"ok":true,"schoolName":"新名字幼兒園"})");

    struct Refused {
        std::vector<std::string> arguments;
        std::string input;
    };
    // Refused: a password given as an argument, empty or blank input, an account with a leading
    // blank, and no --data option.
    const Refused refused[] = {
        {{"add-member", "--data", data.string(), "dave", "School", "password-on-command-line"},
         "x\n"},
        {{"add-member", "--data", data.string(), "dave", "School"}, ""},
        {{"add-member", "--data", data.string(), "dave", "School"}, "    \n"},
        {{"add-member", "--data", data.string(), " dave", "School"}, "x\n"},
        {{"add-member", "dave", "School"}, "x\n"},
    };
    for (const Refused& r : refused) {
        const ProgramOutput run = runServerProgram(r.arguments, r.input);
        // Gathers the output of every refused run, for the check that the password given as an
        // argument is never printed.
        seen += run.output;
        EXPECT_NE(run.exitCode, 0) << run.output;
        EXPECT_NE(run.exitCode, -1);
    }
    // No refused run may leave a row for either form of the account.
    EXPECT_EQ(readMember(data, "dave").count, 0);
    EXPECT_EQ(readMember(data, " dave").count, 0);
    EXPECT_EQ(seen.find("password-on-command-line"), std::string::npos);
}

TEST(ServerStop, EndsCleanlyOnTermAndInterruptEvenRightAfterStarting) {
    for (const int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal);
        TempDir dir;
        {
            ServerProcess server(dir.path() / "data", dir.path());
            ASSERT_GT(server.port(), 0);
            EXPECT_EQ(server.stop(signal), 0) << server.output();
        }
        ServerProcess server(dir.path() / "data", dir.path());
        ASSERT_GT(server.port(), 0);
        EXPECT_EQ(
            statusOf(exchange(server.port(), "GET /api/date HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")),
            200);
        EXPECT_EQ(server.stop(signal), 0) << server.output();
        // Neither stop may leave a sanitizer report in the output.
        EXPECT_EQ(server.output().find("Sanitizer"), std::string::npos) << server.output();
    }
}

TEST(ServerTls, ServeRefusesCertificatesAndPointsToNginx) {
    TempDir dir;
    // Certificate and key options make serve end with exit code 1 before it listens.
    const ProgramOutput run =
        runServerProgram({"serve", "--data", (dir.path() / "data").string(), "--listen",
                          "127.0.0.1:0", "--cert", "server.crt", "--key", "server.key"},
                         "");
    EXPECT_EQ(run.exitCode, 1) << run.output;
    // The message names the proxy to put in front of the server instead.
    EXPECT_NE(run.output.find("nginx"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("listening"), std::string::npos) << run.output;
}

}  // namespace qbt::server::test
