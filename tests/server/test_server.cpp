// The real QBT_Server on a free loopback port: probe, login and its throttling, password folding,
// listing, download, hostile requests, Host names, security log, add-member, stop signals.
#include "server_process.h"

#include <gtest/gtest.h>
#include <sodium.h>
#include <sqlite3.h>
#include <nlohmann/json.hpp>

#include <signal.h>
#include <sys/stat.h>

#include <cstring>
#include <ctime>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>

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
        secrets = {"Secret Pass",
                   "secret pass",
                   "Bob-Pw-1",
                   "bob-pw-1",
                   "$argon2",
                   readMember(data, "alice").hash,
                   readMember(data, "bob").hash};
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

    void start(const std::vector<std::string>& environment = {},
               const std::vector<std::string>& arguments = {}) {
        server = std::make_unique<ServerProcess>(data, dir.path(), arguments, environment);
        ASSERT_GT(server->port(), 0);
    }
    // Stops the server (its output stays searched for secrets) and starts it again.
    void restart(const std::vector<std::string>& environment = {}) {
        ASSERT_EQ(server->stop(SIGTERM), 0) << server->output();
        seen += server->output();
        start(environment);
    }

    std::string request(const std::string& raw, const std::string& source = "127.0.0.1") {
        std::string answer =
            exchange(server->port(), raw, std::chrono::seconds(30), 64 << 20, source);
        seen += answer;
        return answer;
    }
    std::string post(const std::string& path, const json& body) {
        return request(jsonPost(path, body.dump()));
    }
    std::string login(const std::string& account, const std::string& password,
                      const std::string& source = "127.0.0.1") {
        return request(
            jsonPost("/api/login", json{{"account", account}, {"password", password}}.dump()),
            source);
    }
    // The lines of the security log with the given event.
    std::vector<std::string> logLines(const std::string& event) const {
        std::vector<std::string> lines;
        std::istringstream output(server->output());
        for (std::string line; std::getline(output, line);)
            if (line.find("event=" + event + " ") != std::string::npos) lines.push_back(line);
        return lines;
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
    EXPECT_TRUE(body == R"({"date":")" + before + R"("})" ||
                body == R"({"date":")" + after + R"("})")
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
        {"alice", "secretpass", refusal},  // inner blanks count
        {"alice", "secret pass!", refusal},
        {"alice", "", refusal},
        {"Alice", "secret pass", refusal},  // the account is compared as given
        {" alice", "secret pass", refusal},
        {"nobody", "secret pass", refusal},  // unknown account
        {"", "", refusal},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.account) + " / " + c.password);
        const std::string answer = login(c.account, c.password);
        EXPECT_EQ(statusOf(answer), 200) << answer;
        EXPECT_EQ(bodyOf(answer), c.answer);
    }
}

// The throttle's clock is the wall clock shifted by the seconds in this file.
class ThrottleClock {
  public:
    explicit ThrottleClock(const fs::path& file) : file_(file) { set(0); }
    void set(long long shift) { writeFile(file_, std::to_string(shift)); }
    std::string environment() const { return "QBT_SERVER_CLOCK_FILE=" + file_.string(); }

  private:
    fs::path file_;
};

TEST_F(ServerTest, AGuessingSourceWaitsLongerAndLongerWhileTheRealUserLogsIn) {
    ThrottleClock clock(dir.path() / "clock");
    start({clock.environment()});
    const std::string attacker = "127.0.0.3", user = "127.0.0.2";
    long long t = 0;
    int failures = 0, throttled = 0;
    // Four free failures, then a wait of 1, 2, 4 ... s after each, up to 300 s.
    for (; failures < 15; ++failures) {
        const long long wait =
            failures < 5 ? 0 : std::min<long long>(1LL << std::min(failures - 5, 20), 300);
        SCOPED_TRACE("after " + std::to_string(failures) + " failures, waiting " +
                     std::to_string(wait) + " s");
        if (wait >= 4) {
            clock.set(t + wait - 2);  // too early: refused even with the right password
            EXPECT_EQ(bodyOf(login("bob", "bob-pw-1", attacker)), refusal);
            ++throttled;
        }
        t += wait > 0 ? wait + 1 : 0;
        clock.set(t);
        EXPECT_EQ(bodyOf(login("bob", "wrong " + std::to_string(failures), attacker)), refusal);
        // Meanwhile the real user from elsewhere, and the attacker for another account, log in.
        if (failures % 5 == 4) {
            EXPECT_EQ(bodyOf(login("bob", "bob-pw-1", user)), bobAnswer);
            EXPECT_EQ(bodyOf(login("alice", "secret pass", attacker)), aliceAnswer);
        }
    }
    EXPECT_EQ(logLines("login_failed").size(), static_cast<std::size_t>(failures));
    EXPECT_EQ(logLines("login_throttled").size(), static_cast<std::size_t>(throttled));

    // The counters survive a restart: still 300 s to wait.
    restart({clock.environment()});
    clock.set(t + 200);
    EXPECT_EQ(bodyOf(login("bob", "bob-pw-1", attacker)), refusal);
    EXPECT_EQ(logLines("login_throttled").size(), 1u);
    EXPECT_EQ(bodyOf(login("bob", "bob-pw-1", user)), bobAnswer);
    // After the wait the right password gets in, and clears that account's count for the source.
    clock.set(t + 301);
    EXPECT_EQ(bodyOf(login("bob", "bob-pw-1", attacker)), bobAnswer);
    EXPECT_EQ(bodyOf(login("bob", "wrong again", attacker)), refusal);
    EXPECT_EQ(bodyOf(login("bob", "bob-pw-1", attacker)), bobAnswer);
}

TEST_F(ServerTest, WrongUnknownAndThrottledLoginsGetTheSameAnswer) {
    ThrottleClock clock(dir.path() / "clock");
    start({clock.environment()});
    int guesses = 0;
    const auto guess = [&](long long moment, const std::string& source, bool sameAccount) {
        clock.set(moment);
        login(sameAccount ? "bob" : "nobody" + std::to_string(guesses++), "guess", source);
    };
    // Bob from .3: 9 failures, and .4 across accounts: 24 failures; both then have to wait 16 s.
    for (int i = 0; i < 20; ++i) guess(0, "127.0.0.4", false);
    for (int i = 0; i < 5; ++i) guess(0, "127.0.0.3", true);
    for (const long long moment : {2, 5, 10, 19}) {
        guess(moment, "127.0.0.3", true);
        guess(moment, "127.0.0.4", false);
    }
    const std::string wrong = login("alice", "not it", "127.0.0.2");
    const std::string unknown = login("nobody", "secret pass", "127.0.0.2");
    const std::string throttledAccount = login("bob", "bob-pw-1", "127.0.0.3");
    const std::string throttledSource = login("alice", "secret pass", "127.0.0.4");
    EXPECT_EQ(bodyOf(wrong), refusal);
    // Byte for byte, status line and headers included.
    EXPECT_EQ(unknown, wrong);
    EXPECT_EQ(throttledAccount, wrong);
    EXPECT_EQ(throttledSource, wrong);
    EXPECT_EQ(logLines("login_throttled").size(), 2u);
    // Other sources are not affected.
    EXPECT_EQ(bodyOf(login("bob", "bob-pw-1", "127.0.0.5")), bobAnswer);
}

TEST_F(ServerTest, PasswordsMatchUnderUnicodeCaseFolding) {
    struct Case {
        const char* stored;
        const char* typed;
        bool ok;
    };
    const Case cases[] = {
        {"ÄBC", "äbc", true},
        {"ΣΊΣΥΦΟΣ", "σίσυφος", true},  // final sigma folds like sigma
        {"ＡＢＣ", "ａｂｃ", true},    // fullwidth letters have case too
        {"STRASSE", "straße", true},   // ß folds to ss
        {"Ärger",
         "\xE3\x80\x80"
         "ärger ",
         true},                    // outer ideographic space and blanks
        {"ＡＢＣ", "abc", false},  // folding is not a compatibility mapping
        {"ÄBC", "abc", false},
    };
    int index = 0;
    for (const Case& c : cases) addMember("u" + std::to_string(index++), "School", c.stored);
    start();
    index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.stored) + " / " + c.typed);
        const std::string account = "u" + std::to_string(index++);
        EXPECT_EQ(bodyOf(login(account, c.typed, "127.0.0." + std::to_string(10 + index))),
                  c.ok ? R"({"ok":true,"schoolName":"School"})" : refusal);
    }
}

TEST(ServerMembers, HashesOfAsciiFoldingStillLogInAndAreMadeAnew) {
    ASSERT_GE(sodium_init(), 0);
    TempDir dir;
    const fs::path data = dir.path() / "data";
    fs::create_directories(data);
    // A members.db as older versions left it: no folding column, "Ärger ABC" hashed as "Ärger abc".
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((data / "members.db").c_str(), &db), SQLITE_OK);
    char hash[crypto_pwhash_STRBYTES];
    ASSERT_EQ(
        crypto_pwhash_str(hash, "Ärger abc", std::strlen("Ärger abc"),
                          crypto_pwhash_OPSLIMIT_INTERACTIVE, crypto_pwhash_MEMLIMIT_INTERACTIVE),
        0);
    const std::string insert = std::string(
                                   "CREATE TABLE MEM01 (USER_ID TEXT PRIMARY KEY, "
                                   "SCHOOL_NM TEXT, PWD_HASH TEXT);"
                                   "INSERT INTO MEM01 VALUES ('olga', 'Old School', '") +
                               hash + "')";
    ASSERT_EQ(sqlite3_exec(db, insert.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);

    ServerProcess server(data, dir.path());
    ASSERT_GT(server.port(), 0);
    const auto login = [&](const char* password) {
        return bodyOf(exchange(
            server.port(),
            jsonPost("/api/login", json{{"account", "olga"}, {"password", password}}.dump())));
    };
    const std::string olga = R"({"ok":true,"schoolName":"Old School"})";
    EXPECT_EQ(login("ärger abc"), refusal);  // the old folding left Ä as it was
    EXPECT_EQ(login("Ärger ABC"), olga);     // which made the hash anew
    EXPECT_EQ(login("ärger abc"), olga);
    EXPECT_EQ(login("ÄRGER ABC"), olga);
    EXPECT_EQ(server.stop(SIGTERM), 0);
}

TEST(ServerMembers, MembersDbIsPrivateFromItsCreation) {
    TempDir dir;
    const fs::path data = dir.path() / "data";
    // With no umask at all, any file made with default permissions would be world-readable.
    const mode_t saved = umask(0);
    const ProgramRun added = runServerProgram(
        {"add-member", "--data", data.string(), "alice", "School"}, "Secret Pass\n");
    ASSERT_EQ(added.exitCode, 0) << added.output;
    ServerProcess server(data, dir.path());
    umask(saved);
    ASSERT_GT(server.port(), 0);
    EXPECT_EQ(bodyOf(exchange(server.port(),
                              jsonPost("/api/login", R"({"account":"alice","password":"x"})"))),
              refusal);
    for (const char* name : {"members.db", "members.db-wal", "members.db-shm"}) {
        SCOPED_TRACE(name);
        struct stat status {};
        ASSERT_EQ(stat((data / name).c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 0777, 0600u);
    }
}

TEST_F(ServerTest, AnswersOnlyToItsOwnHostNames) {
    start({}, {"--public-name", "storyloom1.quillby.example", "--public-name", "alt.example"});
    struct Case {
        std::string hostLines;
        int status;
    };
    const Case cases[] = {
        {"Host: 127.0.0.1\r\n", 200},
        {"Host: 127.0.0.1:8765\r\n", 200},
        {"Host: localhost:1\r\n", 200},
        {"Host: LocalHost\r\n", 200},
        {"Host: [::1]:8765\r\n", 200},
        {"Host: storyloom1.quillby.example\r\n", 200},
        {"Host: STORYLOOM1.quillby.example:443\r\n", 200},
        {"Host: alt.example\r\n", 200},
        {"", 421},
        {"Host: \r\n", 421},
        {"Host: evil.example\r\n", 421},
        {"Host: 127.0.0.1.evil.example\r\n", 421},
        {"Host: evil.example:8765\r\n", 421},
        {"Host: localhost:\r\n", 421},
        {"Host: localhost:80x\r\n", 421},
        {"Host: [::1]x\r\n", 421},
        {"Host: ::1\r\n", 421},
        {"Host: 127.0.0.1\r\nHost: 127.0.0.1\r\n", 421},
        {"Host: quillby.example\r\n", 421},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hostLines);
        const std::string answer = request("GET /api/date HTTP/1.1\r\n" + c.hostLines + "\r\n");
        EXPECT_EQ(statusOf(answer), c.status) << answer;
        if (c.status != 200) {
            EXPECT_EQ(bodyOf(answer), refusal);
        }
    }
    const auto refused = logLines("request_refused");
    ASSERT_EQ(refused.size(), 11u);
    EXPECT_NE(refused[2].find(R"(status="421" reason="host")"), std::string::npos) << refused[2];
    EXPECT_NE(refused[2].find(R"(host="evil.example")"), std::string::npos) << refused[2];
}

TEST_F(ServerTest, LogsOneEscapedLinePerSecurityEvent) {
    start({}, {"--trusted-proxy", "127.0.0.9"});
    secrets.push_back("pw-not-in-log");
    const std::string account = "ev\"il\n<1>event=forged \\ 幼";
    login(account, "pw-not-in-log", "127.0.0.3");
    request("GET /etc/passwd HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", "127.0.0.4");
    // The source behind a trusted proxy is its X-Real-IP; elsewhere the header counts for nothing.
    std::string viaProxy = jsonPost("/api/login", R"({"account":"a","password":"b"})");
    viaProxy.insert(viaProxy.find("\r\n") + 2, "X-Real-IP: 203.0.113.5\r\n");
    request(viaProxy, "127.0.0.9");
    request(viaProxy, "127.0.0.6");

    const auto failed = logLines("login_failed");
    ASSERT_EQ(failed.size(), 3u) << server->output();
    EXPECT_EQ(
        failed[0],
        R"(<5>event=login_failed source="127.0.0.3" account="ev\"il\x0A<1>event=forged \\ 幼")");
    EXPECT_EQ(failed[1], R"(<5>event=login_failed source="203.0.113.5" account="a")");
    EXPECT_EQ(failed[2], R"(<5>event=login_failed source="127.0.0.6" account="a")");
    const auto refused = logLines("request_refused");
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused[0].rfind(R"(<4>event=request_refused status="404" reason="no_route" )"
                               R"(source="127.0.0.4" method="GET" path="/etc/passwd")",
                               0),
              0u)
        << refused[0];
    EXPECT_EQ(server->output().find("\n<1>"), std::string::npos);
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
        {"sub", 404, refusal},  // not a regular file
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
        EXPECT_EQ(
            statusOf(exchange(server.port(), "GET /api/date HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")),
            200);
        EXPECT_EQ(server.stop(signal), 0) << server.output();
        EXPECT_EQ(server.output().find("Sanitizer"), std::string::npos) << server.output();
    }
}

TEST(ServerTls, ServeRefusesCertificatesAndPointsToNginx) {
    TempDir dir;
    const ProgramRun run =
        runServerProgram({"serve", "--data", (dir.path() / "data").string(), "--listen",
                          "127.0.0.1:0", "--cert", "server.crt", "--key", "server.key"},
                         "");
    EXPECT_EQ(run.exitCode, 1) << run.output;
    EXPECT_NE(run.output.find("nginx"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("listening"), std::string::npos) << run.output;
}

}  // namespace
}  // namespace qbt::server::test
