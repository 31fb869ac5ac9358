// The real QBT_Server on a free loopback port: probe, login and lock-out, listing, download,
// hostile requests, add-member, stop signals, TLS.
#include "server_process.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>
#include <openssl/pem.h>
#include <openssl/x509v3.h>
#include <sodium.h>
#include <sqlite3.h>

#include <signal.h>

#include <ctime>
#include <fstream>
#include <memory>
#include <random>

namespace qbt::server::test {
namespace {

using nlohmann::json;

const std::string refusal = R"({"ok":false})";
const std::string aliceAnswer = R"({"ok":true,"schoolName":"示範幼兒園"})";
const std::string bobAnswer = R"({"ok":true,"schoolName":"Bob School"})";

std::string todayLocal() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[16];
    std::strftime(text, sizeof text, "%Y%m%d", &local);
    return text;
}

struct MemberRow {
    std::string school;
    std::string hash;
    int count = 0;  // rows with that account
};

MemberRow readMember(const fs::path& dataDir, const std::string& account) {
    MemberRow row;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2((dataDir / "members.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr) !=
        SQLITE_OK) {
        sqlite3_close(db);
        return row;
    }
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, "SELECT SCHOOL_NM, PWD_HASH FROM MEM01 WHERE USER_ID = ?1", -1, &stmt,
                       nullptr);
    sqlite3_bind_text(stmt, 1, account.c_str(), -1, SQLITE_TRANSIENT);
    while (sqlite3_step(stmt) == SQLITE_ROW) {
        row.school = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
        row.hash = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 1));
        ++row.count;
    }
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return row;
}

class ServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_GE(sodium_init(), 0);
        fs::create_directories(update);
        addMember("alice", "示範幼兒園", "  Secret Pass ");
        addMember("bob", "Bob School", "Bob-Pw-1");
        secrets = {"Secret Pass", "secret pass", "Bob-Pw-1", "bob-pw-1", "$argon2",
                   readMember(data, "alice").hash, readMember(data, "bob").hash};
    }

    void TearDown() override {
        if (server) {
            EXPECT_EQ(server->stop(SIGTERM), 0) << "QBT_Server did not end cleanly:\n"
                                                 << server->output();
            seen += server->output();
        }
        // No password and no hash in any answer or in anything the program wrote.
        for (const std::string& secret : secrets)
            if (!secret.empty()) {
                EXPECT_EQ(seen.find(secret), std::string::npos) << secret;
            }
        for (const char* report : {"AddressSanitizer", "LeakSanitizer", "runtime error:"})
            EXPECT_EQ(seen.find(report), std::string::npos) << seen;
    }

    void addMember(const std::string& account, const std::string& school,
                   const std::string& password) {
        const ProgramRun run = runServerProgram(
            {"add-member", "--data", data.string(), account, school}, password + "\n");
        seen += run.output;
        ASSERT_EQ(run.exitCode, 0) << run.output;
    }

    void start(const std::vector<std::string>& environment = {}) {
        server = std::make_unique<ServerProcess>(data, dir.path(), std::vector<std::string>{},
                                                 environment);
        ASSERT_GT(server->port(), 0);
    }

    std::string request(const std::string& raw) {
        std::string answer = exchange(server->port(), raw, std::chrono::seconds(30), 64 << 20);
        seen += answer;
        return answer;
    }
    std::string post(const std::string& path, const json& body) {
        return request(jsonPost(path, body.dump()));
    }
    std::string login(const std::string& account, const std::string& password) {
        return post("/api/login", {{"account", account}, {"password", password}});
    }
    std::string probe() { return request("GET /api/date HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"); }

    TempDir dir;
    fs::path data = dir.path() / "data";
    fs::path update = data / "update";
    std::unique_ptr<ServerProcess> server;
    std::vector<std::string> secrets;
    std::string seen;  // every answer and every output, searched for secrets at the end
};

TEST_F(ServerTest, ProbeAnswersTodaysLocalDate) {
    start();
    const std::string before = todayLocal();
    const std::string answer = probe();
    const std::string after = todayLocal();
    EXPECT_EQ(statusOf(answer), 200) << answer;
    EXPECT_NE(answer.find("\r\nContent-Type: application/json\r\n"), std::string::npos) << answer;
    const std::string body = bodyOf(answer);
    EXPECT_TRUE(body == R"({"date":")" + before + R"("})" || body == R"({"date":")" + after + R"("})")
        << body;
}

TEST_F(ServerTest, LoginIgnoresLetterCaseAndOuterBlanksOfThePasswordOnly) {
    start();
    struct Case {
        const char* account;
        const char* password;
        const std::string& answer;
    };
    const Case cases[] = {
        {"alice", "secret pass", aliceAnswer},
        {"alice", "SECRET PASS", aliceAnswer},
        {"alice", "   sEcReT pAsS  ", aliceAnswer},
        {"bob", " BOB-PW-1", bobAnswer},
        {"alice", "secretpass", refusal},     // inner blanks count
        {"alice", "secret pass!", refusal},
        {"alice", "", refusal},
        {"Alice", "secret pass", refusal},    // the account is compared as given
        {" alice", "secret pass", refusal},
        {"nobody", "secret pass", refusal},   // unknown account
        {"", "", refusal},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.account) + " / " + c.password);
        const std::string answer = login(c.account, c.password);
        EXPECT_EQ(statusOf(answer), 200) << answer;
        EXPECT_EQ(bodyOf(answer), c.answer);
    }
}

TEST_F(ServerTest, WrongUnknownAndLockedLoginsGetTheSameAnswer) {
    start();
    for (int i = 0; i < 5; ++i) login("bob", "not it");
    const std::string wrong = login("alice", "not it");
    const std::string unknown = login("nobody", "secret pass");
    const std::string locked = login("bob", "bob-pw-1");  // the right password of a locked account
    EXPECT_EQ(bodyOf(wrong), refusal);
    // Byte for byte, status line and headers included.
    EXPECT_EQ(unknown, wrong);
    EXPECT_EQ(locked, wrong);
}

TEST_F(ServerTest, FiveFailuresWithinFifteenMinutesLockThatAccountForFifteenMinutes) {
    const fs::path clockFile = dir.path() / "clock";
    writeFile(clockFile, "0");
    start({"QBT_SERVER_CLOCK_FILE=" + clockFile.string()});
    struct Step {
        int at;  // seconds on the server's lock-out clock
        const char* account;
        const char* password;
        bool ok;
    };
    const Step steps[] = {
        // four failures do not lock, and a success clears them
        {0, "bob", "x", false}, {0, "bob", "x", false}, {0, "bob", "x", false},
        {0, "bob", "x", false}, {0, "bob", "bob-pw-1", true},
        // the fifth failure within fifteen minutes locks bob only
        {60, "bob", "x", false}, {61, "bob", "x", false}, {62, "bob", "x", false},
        {63, "bob", "x", false}, {64, "bob", "x", false},
        {64, "bob", "bob-pw-1", false}, {64, "alice", "secret pass", true},
        // attempts while locked neither count nor lengthen the lock
        {800, "bob", "x", false}, {963, "bob", "bob-pw-1", false},
        // fifteen minutes after the fifth failure the account is free again
        {964, "bob", "bob-pw-1", true},
        // failures further apart than fifteen minutes do not add up
        {2000, "bob", "x", false}, {2000, "bob", "x", false}, {2000, "bob", "x", false},
        {2000, "bob", "x", false}, {2900, "bob", "x", false}, {2900, "bob", "bob-pw-1", true},
    };
    int index = 0;
    for (const Step& s : steps) {
        SCOPED_TRACE("step " + std::to_string(index++) + " at " + std::to_string(s.at) + " s");
        writeFile(clockFile, std::to_string(s.at));
        EXPECT_EQ(bodyOf(login(s.account, s.password)),
                  s.ok ? (std::string(s.account) == "bob" ? bobAnswer : aliceAnswer) : refusal);
    }
}

TEST_F(ServerTest, ListsTheServableFilesOfTheUpdateFolder) {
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
        {"sub", 404, refusal},                // not a regular file
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string answer = post("/api/download", {{"name", c.name}});
        EXPECT_EQ(statusOf(answer), c.status);
        EXPECT_TRUE(bodyOf(answer) == c.body) << "body of " << bodyOf(answer).size() << " bytes";
        if (c.status == 200) {
            EXPECT_NE(answer.find("\r\nContent-Type: application/octet-stream\r\n"),
                      std::string::npos);
        }
    }
}

TEST_F(ServerTest, RefusesHostileRequestsAndKeepsAnsweringInBoundedMemory) {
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
    const std::string gzipped("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03\xab\xae\x05\x00\x43\xbf\xa6\xa3\x02\x00\x00\x00", 22);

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
        {"10 GB body", "POST /api/login HTTP/1.1\r\n" + host +
             "Content-Type: application/json\r\nContent-Length: 10737418240\r\n\r\n{}", 413},
        {"10 GB body after 100-continue", "POST /api/login HTTP/1.1\r\n" + host +
             "Content-Type: application/json\r\nExpect: 100-continue\r\n"
             "Content-Length: 10737418240\r\n\r\n", 413},
        {"chunked body", "POST /api/login HTTP/1.1\r\n" + host +
             "Content-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n"
             "fffffffff\r\n{}", 400},
        {"gzip body", "POST /api/login HTTP/1.1\r\n" + host +
             "Content-Type: application/json\r\nContent-Encoding: gzip\r\nContent-Length: 22\r\n\r\n" +
             gzipped, 415},
        {"no length", "POST /api/login HTTP/1.1\r\n" + host + "Content-Type: application/json\r\n\r\n" +
             loginBody, 411},
        {"two lengths", "POST /api/login HTTP/1.1\r\n" + host +
             "Content-Type: application/json\r\nContent-Length: 2\r\nContent-Length: 2\r\n\r\n{}", 400},
        {"above the route's limit", jsonPost("/api/files", std::string(1025, ' ')), 413},
        {"not JSON content", "POST /api/login HTTP/1.1\r\n" + host + "Content-Type: text/plain\r\n" +
             "Content-Length: " + std::to_string(loginBody.size()) + "\r\n\r\n" + loginBody, 415},
        {"1 MB header line", "GET /api/date HTTP/1.1\r\n" + host + "X-Long: " +
             std::string(1 << 20, 'a') + "\r\n\r\n", 0},
        {"many header lines", "GET /api/date HTTP/1.1\r\n" + host + manyHeaders + "\r\n", 0},
        {"long request line", "GET /api/date?" + std::string(100000, 'a') + " HTTP/1.1\r\n" + host +
             "\r\n", 0},
        {"range with many parts", "POST /api/download HTTP/1.1\r\n" + host +
             "Content-Type: application/json\r\nContent-Length: 16\r\nRange: " + manyRanges +
             "\r\n\r\n{\"name\":\"b.lst\"}", 416},
        {"range", "POST /api/download HTTP/1.1\r\n" + host +
             "Content-Type: application/json\r\nContent-Length: 16\r\nRange: bytes=0-3,5-9\r\n\r\n"
             "{\"name\":\"b.lst\"}", 416},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string answer = request(c.request);
        if (c.status != 0) {
            EXPECT_EQ(statusOf(answer), c.status) << answer.substr(0, 300);
        } else {
            EXPECT_TRUE(statusOf(answer) == 0 || statusOf(answer) >= 400) << answer.substr(0, 300);
        }
        EXPECT_EQ(answer.find(planted), std::string::npos);
        EXPECT_EQ(answer.find("content of b"), std::string::npos);
        ASSERT_TRUE(server->running());
    }
    EXPECT_EQ(statusOf(probe()), 200);
    EXPECT_EQ(bodyOf(login("alice", "secret pass")), aliceAnswer);
    const long memoryAfter = server->residentKb();
    EXPECT_LT(memoryAfter, memoryBefore + 64 * 1024) << memoryBefore << " kB before";
}

TEST_F(ServerTest, AClientLeavingDuringADownloadCostsThatDownloadOnly) {
    writeFile(update / "large.bin", randomBytes(40 << 20, 3));
    start();
    for (int i = 0; i < 3; ++i) {
        const std::string part = exchange(server->port(),
                                          jsonPost("/api/download", R"({"name":"large.bin"})"),
                                          std::chrono::seconds(30), 256 << 10);
        EXPECT_EQ(statusOf(part), 200);
    }
    EXPECT_TRUE(server->running());
    EXPECT_EQ(statusOf(probe()), 200);
}

TEST_F(ServerTest, AddMemberTakesThePasswordFromStandardInputOnly) {
    start();
    secrets.insert(secrets.end(), {"Carol Pw", "carol pw", "New-Secret", "new-secret"});
    addMember("carol", "小星星幼兒園", "  Carol Pw ");
    MemberRow row = readMember(data, "carol");
    EXPECT_EQ(row.school, "小星星幼兒園");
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
    EXPECT_EQ(row.count, 1);
    EXPECT_EQ(row.school, "新名字幼兒園");
    secrets.push_back(row.hash);
    EXPECT_EQ(bodyOf(login("carol", "carol pw")), refusal);
    EXPECT_EQ(bodyOf(login("carol", "new-secret")), R"({"ok":true,"schoolName":"新名字幼兒園"})");

    struct Refused {
        std::vector<std::string> arguments;
        std::string input;
    };
    const Refused refused[] = {
        {{"add-member", "--data", data.string(), "dave", "School", "password-on-command-line"},
         "x\n"},
        {{"add-member", "--data", data.string(), "dave", "School"}, ""},
        {{"add-member", "--data", data.string(), "dave", "School"}, "    \n"},
        {{"add-member", "--data", data.string(), " dave", "School"}, "x\n"},
        {{"add-member", "dave", "School"}, "x\n"},
    };
    for (const Refused& r : refused) {
        const ProgramRun run = runServerProgram(r.arguments, r.input);
        seen += run.output;
        EXPECT_NE(run.exitCode, 0) << run.output;
        EXPECT_NE(run.exitCode, -1);
    }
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
        EXPECT_EQ(statusOf(exchange(server.port(), "GET /api/date HTTP/1.1\r\n\r\n")), 200);
        EXPECT_EQ(server.stop(signal), 0) << server.output();
        EXPECT_EQ(server.output().find("Sanitizer"), std::string::npos) << server.output();
    }
}

// A self-signed certificate for 127.0.0.1, made with OpenSSL here.
void writeCertificate(const fs::path& certFile, const fs::path& keyFile) {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* cert = X509_new();
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 24 * 3600);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
    X509_set_issuer_name(cert, name);
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, cert, cert, nullptr, nullptr, 0);
    X509_EXTENSION* san =
        X509V3_EXT_conf_nid(nullptr, &context, NID_subject_alt_name, "IP:127.0.0.1");
    X509_add_ext(cert, san, -1);
    X509_EXTENSION_free(san);
    X509_sign(cert, key, EVP_sha256());
    BIO* out = BIO_new_file(certFile.c_str(), "w");
    PEM_write_bio_X509(out, cert);
    BIO_free(out);
    out = BIO_new_file(keyFile.c_str(), "w");
    PEM_write_bio_PrivateKey(out, key, nullptr, nullptr, 0, nullptr, nullptr);
    BIO_free(out);
    X509_free(cert);
    EVP_PKEY_free(key);
}

TEST_F(ServerTest, SpeaksTlsWithTheGivenCertificate) {
    const fs::path cert = dir.path() / "server.crt";
    const fs::path key = dir.path() / "server.key";
    writeCertificate(cert, key);
    server = std::make_unique<ServerProcess>(
        data, dir.path(), std::vector<std::string>{"--cert", cert.string(), "--key", key.string()});
    ASSERT_GT(server->port(), 0);

    httplib::SSLClient trusting("127.0.0.1", server->port());
    trusting.set_ca_cert_path(cert.string());
    trusting.enable_server_certificate_verification(true);
    trusting.set_read_timeout(30);
    const auto date = trusting.Get("/api/date");
    ASSERT_TRUE(date) << httplib::to_string(date.error());
    EXPECT_EQ(date->status, 200);
    const auto answer = trusting.Post("/api/login",
                                      R"({"account":"alice","password":"Secret Pass"})",
                                      "application/json");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->body, aliceAnswer);
    seen += date->body + answer->body;

    // A client that does not know the certificate refuses it; plain HTTP gets no answer.
    httplib::SSLClient doubting("127.0.0.1", server->port());
    doubting.set_ca_cert_path((dir.path() / "none.crt").string());
    doubting.enable_server_certificate_verification(true);
    EXPECT_FALSE(doubting.Get("/api/date"));
    EXPECT_NE(statusOf(exchange(server->port(), "GET /api/date HTTP/1.1\r\n\r\n",
                                std::chrono::seconds(30))),
              200);
}

}  // namespace
}  // namespace qbt::server::test
