/*
 * Shared fixture for tests of the real QBT_Server. SetUp adds two members through the program's
 * add-member command and collects their passwords, variants of them and their stored hashes as
 * secrets. A test calls start (and, if needed, restart) to run the server, then talks to it
 * through request, post, login and probe, each of which appends the raw answer to seen. TearDown
 * stops the server with SIGTERM, requires exit code 0, and fails if any secret or any sanitizer
 * report appears in the answers or the program's output. readMember opens members.db read-only so
 * that tests can check the stored rows from outside the server.
 */
#pragma once
// The real QBT_Server on a free loopback port, and what its tests share.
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

using nlohmann::json;

// Exact bodies the tests compare answers against: a refusal, and the successful logins of the two
// members SetUp adds.
inline const std::string refusal = R"({"ok":false})";
inline const std::string aliceAnswer = R"({"ok":true,"schoolName":"示範幼兒園"})";
inline const std::string bobAnswer = R"({"ok":true,"schoolName":"Bob School"})";

// Today's local date as eight digits, YYYYMMDD; localtime_r fills a local struct instead of shared
// static storage, and 16 bytes hold the 8 digits and the terminator.
inline std::string todayLocal() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[16];
    std::strftime(text, sizeof text, "%Y%m%d", &local);
    return text;
}

// count is 0 when the account is missing or the database did not open, and above 1 for a
// duplicate; school and hash hold the last matching row.
struct MemberRow {
    std::string school;
    std::string hash;
    int count = 0;  // rows with that account
};

inline MemberRow readMember(const fs::path& dataDir, const std::string& account) {
    MemberRow row;
    sqlite3* db = nullptr;
    // After a failed open SQLite may still hand back a handle, so it is closed before the empty
    // row is returned.
    if (sqlite3_open_v2((dataDir / "members.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr) !=
        SQLITE_OK) {
        sqlite3_close(db);
        return row;
    }
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, "SELECT SCHOOL_NM, PWD_HASH FROM MEM01 WHERE USER_ID = ?1", -1, &stmt,
                       nullptr);
    // SQLITE_TRANSIENT makes SQLite take its own copy of the account text.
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
        // alice's password has spaces around it and mixed case; the secrets below also list it
        // trimmed and lowercased, so no trimmed or lowercased copy may show up anywhere.
        addMember("alice", "示範幼兒園", "  Secret Pass ");
        addMember("bob", "Bob School", "Bob-Pw-1");
        // "$argon2" catches any text that begins like an encoded Argon2 hash, not only the two
        // stored hashes read here.
        secrets = {"Secret Pass",
                   "secret pass",
                   "Bob-Pw-1",
                   "bob-pw-1",
                   "$argon2",
                   readMember(data, "alice").hash,
                   readMember(data, "bob").hash};
    }

    void TearDown() override {
        // server is null when a test never called start, and then there is nothing to stop.
        if (server) {
            EXPECT_EQ(server->stop(SIGTERM), 0) << "QBT_Server did not end cleanly:\n"
                                                << server->output();
            seen += server->output();
        }
        // No password and no hash in any answer or in anything the program wrote.
        for (const std::string& secret : secrets)
            if (!secret.empty()) {
                // Empty entries are skipped because searching for an empty string always matches
                // at position 0; an entry is empty when readMember found no row.
                EXPECT_EQ(seen.find(secret), std::string::npos) << secret;
            }
        // "runtime error:" is the prefix of UndefinedBehaviorSanitizer reports, so an
        // undefined-behaviour report fails the test just as an AddressSanitizer or LeakSanitizer
        // one does.
        for (const char* report : {"AddressSanitizer", "LeakSanitizer", "runtime error:"})
            EXPECT_EQ(seen.find(report), std::string::npos) << seen;
    }

    void addMember(const std::string& account, const std::string& school,
                   const std::string& password) {
        // The password goes to standard input followed by a newline; the command's output also
        // joins seen.
        const ProgramOutput run = runServerProgram(
            {"add-member", "--data", data.string(), account, school}, password + "\n");
        seen += run.output;
        ASSERT_EQ(run.exitCode, 0) << run.output;
    }

    void start(const std::vector<std::string>& environment = {},
               const std::vector<std::string>& arguments = {}) {
        // The server writes its output files into the test's temp folder; arguments and
        // environment are passed on unchanged.
        server = std::make_unique<ServerProcess>(data, dir.path(), arguments, environment);
        ASSERT_GT(server->port(), 0);
    }
    // Stops the server (its output stays searched for secrets) and starts it again.
    void restart(const std::vector<std::string>& environment = {}) {
        // The new process writes to the same two files in the temp folder, so the old output is
        // copied into seen before it starts.
        ASSERT_EQ(server->stop(SIGTERM), 0) << server->output();
        seen += server->output();
        start(environment);
    }

    std::string request(const std::string& raw, const std::string& source = "127.0.0.1") {
        // Allows 30 seconds and up to 64 MiB (64 << 20) so that large answers are not cut short;
        // source picks which loopback address the client connects from.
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
        // The trailing space keeps an event name from matching a longer one, so "login" does not
        // also match "event=login_failed".
        for (std::string line; std::getline(output, line);)
            if (line.find("event=" + event + " ") != std::string::npos) lines.push_back(line);
        return lines;
    }
    // A plain GET with no body; any answer shows that the server is still serving.
    std::string probe() { return request("GET /api/date HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"); }

    TempDir dir;
    // Declared after dir so that dir is built first; update is the folder SetUp creates inside it.
    fs::path data = dir.path() / "data";
    fs::path update = data / "update";
    std::unique_ptr<ServerProcess> server;
    std::vector<std::string> secrets;
    // Collects output from add-member, from every server run and from every answer, so that
    // TearDown can search all of it.
    std::string seen;  // every answer and every output, searched for secrets at the end
};

}  // namespace qbt::server::test
