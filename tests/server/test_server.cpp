// The real QBT_Server on a free loopback port: probe, login and its throttling, password folding,
// Host names and the security log.
#include "server_fixture.h"

namespace qbt::server::test {

TEST_F(ServerTest, ProbeAnswersTodaysLocalDate) {
    start();
    // The date is read before and after the probe, so an answer sent while the local date rolls
    // over still matches one of the two readings.
    const std::string before = todayLocal();
    const std::string answer = probe();
    const std::string after = todayLocal();
    EXPECT_EQ(statusOf(answer), 200) << answer;
    // The surrounding CRLFs make the match a whole header line, so a Content-Type that only
    // contains this text, or sits inside another header, fails.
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
        // A reference to one of the fixture's expected bodies, compared whole against the answer
        // body.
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
        // Labels any failure below with the account and password of the case, since several cases
        // share an expected body.
        SCOPED_TRACE(std::string(c.account) + " / " + c.password);
        const std::string answer = login(c.account, c.password);
        // A refused login still gets status 200; only the body tells success from refusal.
        EXPECT_EQ(statusOf(answer), 200) << answer;
        EXPECT_EQ(bodyOf(answer), c.answer);
    }
}

// The throttle's clock is the wall clock shifted by the seconds in this file.
class ThrottleClock {
  public:
    // Writing a shift of zero here means the file exists, at wall time, before the server is
    // started with it.
    explicit ThrottleClock(const fs::path& file) : file_(file) { set(0); }
    // Each call replaces the whole file with the decimal shift, so the tests move the server's
    // clock while it runs, without a restart.
    void set(long long shift) { writeFile(file_, std::to_string(shift)); }
    // Passed to start() so the server process is told where the shift file is.
    std::string environment() const { return "QBT_SERVER_CLOCK_FILE=" + file_.string(); }

  private:
    fs::path file_;
};

TEST_F(ServerTest, AGuessingSourceWaitsLongerAndLongerWhileTheRealUserLogsIn) {
    ThrottleClock clock(dir.path() / "clock");
    start({clock.environment()});
    // Two loopback sources: one sends every wrong guess for bob, the other is the rightful user of
    // that account.
    const std::string attacker = "127.0.0.3", user = "127.0.0.2";
    // t is the shift at which the next wrong guess is sent; throttled counts the early attempts,
    // which the log must list apart from the failures.
    long long t = 0;
    int failures = 0, throttled = 0;
    // Four free failures, then a wait of 1, 2, 4 ... s after each, up to 300 s.
    for (; failures < 15; ++failures) {
        // The wait the next guess must sit out, given the failures already counted: 0 through 4
        // give none, 5 gives 1 s, 6 gives 2 s, 13 gives 256 s, and 14 gives 512, capped to 300.
        // The inner min keeps the shift at 20 at most, so 1LL << n stays small.
        const long long wait =
            failures < 5 ? 0 : std::min<long long>(1LL << std::min(failures - 5, 20), 300);
        SCOPED_TRACE("after " + std::to_string(failures) + " failures, waiting " +
                     std::to_string(wait) + " s");
        // Only waits of 4 s or more are tried early: t + wait - 2 is then after the last failure,
        // while for 1 s it would be before it and for 2 s at the same moment.
        if (wait >= 4) {
            clock.set(t + wait - 2);  // too early: refused even with the right password
            EXPECT_EQ(bodyOf(login("bob", "bob-pw-1", attacker)), refusal);
            ++throttled;
        }
        // One second past the end of the wait, so the wrong guess is admitted and answered as a
        // failure, not as a throttled attempt.
        t += wait > 0 ? wait + 1 : 0;
        clock.set(t);
        // Each wrong password is different, so none of them is a repeat of an earlier one.
        EXPECT_EQ(bodyOf(login("bob", "wrong " + std::to_string(failures), attacker)), refusal);
        // Meanwhile the real user from elsewhere, and the attacker for another account, log in.
        if (failures % 5 == 4) {
            EXPECT_EQ(bodyOf(login("bob", "bob-pw-1", user)), bobAnswer);
            // Bob's failures from the guessing source do not hold back that source's login to
            // another account.
            EXPECT_EQ(bodyOf(login("alice", "secret pass", attacker)), aliceAnswer);
        }
    }
    // Early attempts are logged as login_throttled and not as login_failed, so the counts are 15
    // and 8 (the waits from 4 s to 300 s).
    EXPECT_EQ(logLines("login_failed").size(), static_cast<std::size_t>(failures));
    EXPECT_EQ(logLines("login_throttled").size(), static_cast<std::size_t>(throttled));

    // The counters survive a restart: still 300 s to wait.
    restart({clock.environment()});
    // The last failure was at t and its wait is 300 s, so t + 200 falls inside it.
    clock.set(t + 200);
    EXPECT_EQ(bodyOf(login("bob", "bob-pw-1", attacker)), refusal);
    // A single throttled line is expected here, for the attempt just made.
    EXPECT_EQ(logLines("login_throttled").size(), 1u);
    EXPECT_EQ(bodyOf(login("bob", "bob-pw-1", user)), bobAnswer);
    // After the wait the right password gets in, and clears that account's count for the source.
    clock.set(t + 301);
    EXPECT_EQ(bodyOf(login("bob", "bob-pw-1", attacker)), bobAnswer);
    // After the count is cleared, this wrong guess is refused but brings no wait, so the right
    // password at once gets in again.
    EXPECT_EQ(bodyOf(login("bob", "wrong again", attacker)), refusal);
    EXPECT_EQ(bodyOf(login("bob", "bob-pw-1", attacker)), bobAnswer);
}

TEST_F(ServerTest, WrongUnknownAndThrottledLoginsGetTheSameAnswer) {
    ThrottleClock clock(dir.path() / "clock");
    start({clock.environment()});
    // Numbers the unknown accounts, so each cross-account guess names a new one.
    int guesses = 0;
    const auto guess = [&](long long moment, const std::string& source, bool sameAccount) {
        clock.set(moment);
        // The conditional picks the account: bob when sameAccount is set, else a fresh "nobody"
        // name; the answer is not looked at.
        login(sameAccount ? "bob" : "nobody" + std::to_string(guesses++), "guess", source);
    };
    // Bob from .3: 9 failures, and .4 across accounts: 24 failures; both then have to wait 16 s.
    for (int i = 0; i < 20; ++i) guess(0, "127.0.0.4", false);
    for (int i = 0; i < 5; ++i) guess(0, "127.0.0.3", true);
    // Bob's source: five free failures at 0, then waits of 1, 2, 4 and 8 s end at 1, 4, 9 and 18,
    // so each of these guesses is admitted and the ninth, at 19, brings a wait of 16 s.
    for (const long long moment : {2, 5, 10, 19}) {
        guess(moment, "127.0.0.3", true);
        guess(moment, "127.0.0.4", false);
    }
    // The clock stays at 19, and this source has no failures yet.
    const std::string wrong = login("alice", "not it", "127.0.0.2");
    const std::string unknown = login("nobody", "secret pass", "127.0.0.2");
    // At 19 both sources are inside their 16 s waits, so these two attempts are throttled despite
    // the right passwords.
    const std::string throttledAccount = login("bob", "bob-pw-1", "127.0.0.3");
    const std::string throttledSource = login("alice", "secret pass", "127.0.0.4");
    EXPECT_EQ(bodyOf(wrong), refusal);
    // Byte for byte, status line and headers included.
    EXPECT_EQ(unknown, wrong);
    EXPECT_EQ(throttledAccount, wrong);
    EXPECT_EQ(throttledSource, wrong);
    // Only the two throttled attempts; the wrong and unknown logins count as failures.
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
    // Accounts u0, u1 ... get the stored passwords before the server starts.
    int index = 0;
    for (const Case& c : cases) addMember("u" + std::to_string(index++), "School", c.stored);
    start();
    index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.stored) + " / " + c.typed);
        const std::string account = "u" + std::to_string(index++);
        // The index was already incremented, so each case comes from its own source, numbered 11
        // upwards, and the refused cases do not throttle the others.
        EXPECT_EQ(bodyOf(login(account, c.typed, "127.0.0." + std::to_string(10 + index))),
                  c.ok ? R"({"ok":true,"schoolName":"School"})" : refusal);
    }
}

TEST(ServerMembers, HashesOfAsciiFoldingStillLogInAndAreMadeAnew) {
    // sodium_init returns 0, or 1 if already done, and must run before crypto_pwhash_str.
    ASSERT_GE(sodium_init(), 0);
    TempDir dir;
    const fs::path data = dir.path() / "data";
    fs::create_directories(data);
    // A members.db as older versions left it: no folding column, "Ärger ABC" hashed as "Ärger abc".
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((data / "members.db").c_str(), &db), SQLITE_OK);
    // crypto_pwhash_STRBYTES holds the whole encoded hash with its terminating NUL.
    char hash[crypto_pwhash_STRBYTES];
    ASSERT_EQ(
        crypto_pwhash_str(hash, "Ärger abc", std::strlen("Ärger abc"),
                          crypto_pwhash_OPSLIMIT_INTERACTIVE, crypto_pwhash_MEMLIMIT_INTERACTIVE),
        0);
    // The table has only the three old columns, and the hash is put in as a quoted SQL literal.
    const std::string insert = std::string(
                                   "CREATE TABLE MEM01 (USER_ID TEXT PRIMARY KEY, "
                                   "SCHOOL_NM TEXT, PWD_HASH TEXT);"
                                   "INSERT INTO MEM01 VALUES ('olga', 'Old School', '") +
                               hash + "')";
    ASSERT_EQ(sqlite3_exec(db, insert.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);

    // A server started over the prepared data folder; port() is 0 or less if it failed to come up.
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
    // After the hash was made anew, Unicode folding applies, so every case form of Ä now matches.
    EXPECT_EQ(login("ärger abc"), olga);
    EXPECT_EQ(login("ÄRGER ABC"), olga);
    // A SIGTERM stop must end the process with exit code 0.
    EXPECT_EQ(server.stop(SIGTERM), 0);
}

TEST(ServerMembers, MembersDbIsPrivateFromItsCreation) {
    TempDir dir;
    const fs::path data = dir.path() / "data";
    // With no umask at all, any file made with default permissions would be world-readable.
    const mode_t saved = umask(0);
    const ProgramOutput added = runServerProgram(
        {"add-member", "--data", data.string(), "alice", "School"}, "Secret Pass\n");
    ASSERT_EQ(added.exitCode, 0) << added.output;
    // The server is started while the umask is still 0, so the files it makes itself are held to
    // the same rule.
    ServerProcess server(data, dir.path());
    umask(saved);
    ASSERT_GT(server.port(), 0);
    // A refused login, its password wrong, makes the server use the database before the file modes
    // are read.
    EXPECT_EQ(bodyOf(exchange(server.port(),
                              jsonPost("/api/login", R"({"account":"alice","password":"x"})"))),
              refusal);
    // The write-ahead log and shared-memory files SQLite makes next to the database must be
    // private too.
    for (const char* name : {"members.db", "members.db-wal", "members.db-shm"}) {
        SCOPED_TRACE(name);
        struct stat status {};
        ASSERT_EQ(stat((data / name).c_str(), &status), 0);
        // The mask drops the file type bits; only owner read and write may remain.
        EXPECT_EQ(status.st_mode & 0777, 0600u);
    }
}

TEST_F(ServerTest, AnswersOnlyToItsOwnHostNames) {
    start({}, {"--public-name", "storyloom1.quillby.example", "--public-name", "alt.example"});
    struct Case {
        std::string hostLines;
        int status;
    };
    // The server must accept loopback names and its public names, without regard to case and with
    // any numeric port, and refuse a missing, empty, repeated, foreign or badly formed Host.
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
        // The request carries exactly the Host lines of the case, none when they are empty.
        const std::string answer = request("GET /api/date HTTP/1.1\r\n" + c.hostLines + "\r\n");
        EXPECT_EQ(statusOf(answer), c.status) << answer;
        if (c.status != 200) {
            EXPECT_EQ(bodyOf(answer), refusal);
        }
    }
    const auto refused = logLines("request_refused");
    // One request_refused line for each of the 11 cases answered 421; the third is evil.example,
    // logged with its reason and the host as sent.
    ASSERT_EQ(refused.size(), 11u);
    EXPECT_NE(refused[2].find(R"(status="421" reason="host")"), std::string::npos) << refused[2];
    EXPECT_NE(refused[2].find(R"(host="evil.example")"), std::string::npos) << refused[2];
}

TEST_F(ServerTest, LogsOneEscapedLinePerSecurityEvent) {
    start({}, {"--trusted-proxy", "127.0.0.9"});
    secrets.push_back("pw-not-in-log");
    // The account holds a quote, a newline, a forged priority prefix, a backslash and a non-ASCII
    // letter, to test the escaping of a log field.
    const std::string account = "ev\"il\n<1>event=forged \\ 幼";
    login(account, "pw-not-in-log", "127.0.0.3");
    // No route matches this path, so it is refused with 404 and logged.
    request("GET /etc/passwd HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", "127.0.0.4");
    // The source behind a trusted proxy is its X-Real-IP; elsewhere the header counts for nothing.
    std::string viaProxy = jsonPost("/api/login", R"({"account":"a","password":"b"})");
    // The header goes right after the request line, ahead of the other headers.
    viaProxy.insert(viaProxy.find("\r\n") + 2, "X-Real-IP: 203.0.113.5\r\n");
    request(viaProxy, "127.0.0.9");
    // The same request from a source that is not the trusted proxy, so its own address is logged.
    request(viaProxy, "127.0.0.6");

    const auto failed = logLines("login_failed");
    ASSERT_EQ(failed.size(), 3u) << server->output();
    // In the log a quote becomes \", a newline \x0A and a backslash a double one, while UTF-8 text
    // stays as it is; failed logins carry priority 5.
    EXPECT_EQ(
        failed[0],
        R"(<5>event=login_failed source="127.0.0.3" account="ev\"il\x0A<1>event=forged \\ 幼")");
    EXPECT_EQ(failed[1], R"(<5>event=login_failed source="203.0.113.5" account="a")");
    EXPECT_EQ(failed[2], R"(<5>event=login_failed source="127.0.0.6" account="a")");
    const auto refused = logLines("request_refused");
    ASSERT_EQ(refused.size(), 1u);
    // rfind from 0 tests that the line starts with these fields; more may follow.
    EXPECT_EQ(refused[0].rfind(R"(<4>event=request_refused status="404" reason="no_route" )"
                               R"(source="127.0.0.4" method="GET" path="/etc/passwd")",
                               0),
              0u)
        << refused[0];
    // The forged prefix never starts a line of the server's output.
    EXPECT_EQ(server->output().find("\n<1>"), std::string::npos);
}

}  // namespace qbt::server::test
