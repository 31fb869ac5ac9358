#pragma once
// Slows down password guessing without locking the real user out.
//
// Failed logins are counted per (account, source address) and per source address across all
// accounts. After a few free failures a key may try again only after a delay that doubles with
// every further failure, up to five minutes. Nothing ever locks an account as such: a source that
// has not failed logs in at once, whatever others send. The counters live in members.db (table
// LOGIN_THROTTLE), so a restart does not reset them; a key is forgotten a day after its last
// failure, and the table never grows past maxRows.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>

struct sqlite3;

namespace qbt::server {

class LoginThrottle {
  public:
    using Clock = std::function<std::int64_t()>;  // seconds since the epoch; tests shift it

    struct Rule {
        int freeFailures;
        std::int64_t maxDelay;  // seconds
    };
    static constexpr Rule perAccountAndSource{4, 300};
    static constexpr Rule perSource{19, 300};
    static constexpr std::int64_t forgetAfter = 24 * 3600;
    static constexpr int maxRows = 100000;

    // Seconds a key has to wait after its failures-th failure.
    static std::int64_t delayAfter(const Rule& rule, std::int64_t failures);

    static std::unique_ptr<LoginThrottle> open(const std::filesystem::path& dbFile, Clock clock,
                                               std::string& error);
    ~LoginThrottle();
    LoginThrottle(const LoginThrottle&) = delete;
    LoginThrottle& operator=(const LoginThrottle&) = delete;

    // Logins a source may send in a burst, and per second after it, and still count as quiet
    // (a successful login gives its token back).
    static constexpr double quietBurst = 20;
    static constexpr double quietRate = 1;

    struct Standing {
        bool mayTry = false;    // false: refuse without verifying the password
        bool preferred = true;  // no failures on record and a quiet rate: its logins go first
    };
    // Before a verification. When mayTry, exactly one of settle() or abandon() must follow: until
    // then further attempts of the same key are refused, so parallel guesses gain nothing.
    Standing begin(const std::string& account, const std::string& source);
    void settle(const std::string& account, const std::string& source, bool passwordRight);
    void abandon(const std::string& account, const std::string& source);

  private:
    LoginThrottle(sqlite3* db, Clock clock) : db_(db), clock_(std::move(clock)) {}
    void recordFailure(const std::string& key, const Rule& rule, std::int64_t now);
    void prune(std::int64_t now);

    sqlite3* db_;
    Clock clock_;
    std::mutex mutex_;
    std::set<std::string> inFlight_;
    struct Bucket {
        double tokens;
        std::chrono::steady_clock::time_point filled;
    };
    std::unordered_map<std::string, Bucket> rates_;  // in memory: a restart forgets rates
    std::int64_t lastPrune_ = 0;
};

}  // namespace qbt::server
