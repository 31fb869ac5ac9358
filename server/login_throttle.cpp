/*
 * Throttles password guessing with failure counters in an SQLite table and a token bucket per
 * source kept in memory. begin() runs before a verification: it charges a token, reads the pair
 * and source rows to decide mayTry and preferred, and marks the pair in flight. settle() or
 * abandon() ends the flight; settle() deletes the pair's row on success and, on failure, updates
 * both counters in one transaction, pruning old rows at most once a minute. begin, settle and
 * abandon each hold mutex_ for their whole run.
 */
#include "login_throttle.h"

#include "statement.h"

#include <sqlite3.h>

#include <algorithm>

namespace qbt::server {

namespace {

std::string pairKey(const std::string& account, const std::string& source) {
    return "A " + source + " " + account;  // sources hold no blank, so keys cannot collide
}
std::string sourceKey(const std::string& source) {
    return "S " + source;
}

}  // namespace

// The delay doubles once past the free failures. With perAccountAndSource (4 free, cap 300) the
// 5th failure waits 1 s, the 6th 2 s and the 13th 256 s; the 14th would get 512 and is capped at
// 300.
std::int64_t LoginThrottle::delayAfter(const Rule& rule, std::int64_t failures) {
    const std::int64_t over = failures - rule.freeFailures;
    if (over <= 0) return 0;
    // For both rules 2^19 already exceeds the cap, and the early return keeps the shift count
    // small whatever failures holds.
    if (over > 20) return rule.maxDelay;
    return std::min<std::int64_t>(std::int64_t{1} << (over - 1), rule.maxDelay);
}

std::unique_ptr<LoginThrottle> LoginThrottle::open(const std::filesystem::path& dbFile, Clock clock,
                                                   std::string& error) {
    sqlite3* db = nullptr;
    // NOMUTEX turns off SQLite's per-connection mutex, since the connection is only used under
    // mutex_. On failure sqlite3 may still hand back a handle, which is closed.
    if (sqlite3_open_v2(dbFile.string().c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK) {
        error =
            "cannot open " + dbFile.string() + ": " + (db ? sqlite3_errmsg(db) : "out of memory");
        sqlite3_close(db);
        return nullptr;
    }
    // Waits up to five seconds for a lock held by any other connection to the file instead of
    // failing at once.
    sqlite3_busy_timeout(db, 5000);
    char* message = nullptr;
    // synchronous=NORMAL: a failure counted just before a power cut may be lost, which is cheaper
    // than a disk flush for every wrong password of a flood.
    if (sqlite3_exec(db,
                     "PRAGMA synchronous=NORMAL;"
                     "CREATE TABLE IF NOT EXISTS LOGIN_THROTTLE ("
                     "THROTTLE_KEY TEXT PRIMARY KEY, FAILURES INTEGER NOT NULL,"
                     "LAST_FAIL INTEGER NOT NULL, NEXT_TRY INTEGER NOT NULL);"
                     "CREATE INDEX IF NOT EXISTS LOGIN_THROTTLE_LAST ON LOGIN_THROTTLE (LAST_FAIL)",
                     nullptr, nullptr, &message) != SQLITE_OK) {
        error = "cannot prepare " + dbFile.string() + ": " + (message ? message : "unknown error");
        sqlite3_free(message);
        sqlite3_close(db);
        return nullptr;
    }
    return std::unique_ptr<LoginThrottle>(new LoginThrottle(db, std::move(clock)));
}

LoginThrottle::~LoginThrottle() {
    sqlite3_close(db_);
}

LoginThrottle::Standing LoginThrottle::begin(const std::string& account,
                                             const std::string& source) {
    const std::int64_t now = clock_();
    const std::string pair = pairKey(account, source);
    std::lock_guard lock(mutex_);
    Standing standing;
    // Every attempt takes a token; a source that floods loses its place in front.
    const auto moment = std::chrono::steady_clock::now();
    if (rates_.size() > 100000) rates_.clear();
    auto [bucket, added] = rates_.try_emplace(source, Bucket{quietBurst, moment});
    Bucket& b = bucket->second;
    // Refills one token per second since the source's last attempt, capped at the burst. A new
    // source starts at 20; 21 attempts at one instant leave it at -1, and it stays unpreferred
    // until it has waited.
    b.tokens =
        std::min(quietBurst,
                 b.tokens + quietRate * std::chrono::duration<double>(moment - b.filled).count());
    b.filled = moment;
    b.tokens -= 1;
    standing.preferred = b.tokens >= 0;
    // A verification of this pair is still running, so this attempt is refused and mayTry stays
    // false.
    if (inFlight_.count(pair)) return standing;
    Statement select(db_,
                     "SELECT THROTTLE_KEY, NEXT_TRY FROM LOGIN_THROTTLE "
                     "WHERE THROTTLE_KEY IN (?1, ?2) AND LAST_FAIL >= ?3");
    // A counter that cannot be read does not stop logins: the hashing queue still bounds the cost.
    bool waiting = false;
    if (select && select.bind(1, pair) && select.bind(2, sourceKey(source)) &&
        select.bind(3, now - forgetAfter)) {
        while (select.step() == SQLITE_ROW) {
            // Any source row from the last day, however few its failures, takes the preference
            // away. Pair keys begin with 'A', so only the source row matches here.
            if (select.column(0)[0] == 'S') standing.preferred = false;
            // A wait pending on either the pair or the source refuses the attempt.
            if (select.integer(1) > now) waiting = true;
        }
    }
    if (waiting) return standing;
    standing.mayTry = true;
    inFlight_.insert(pair);
    return standing;
}

// Ends a flight without counting anything, so the pair may begin again at once.
void LoginThrottle::abandon(const std::string& account, const std::string& source) {
    std::lock_guard lock(mutex_);
    inFlight_.erase(pairKey(account, source));
}

void LoginThrottle::settle(const std::string& account, const std::string& source,
                           bool passwordRight) {
    const std::int64_t now = clock_();
    const std::string pair = pairKey(account, source);
    std::lock_guard lock(mutex_);
    inFlight_.erase(pair);
    if (passwordRight) {
        // Logging in costs no token: a school's address stays quiet however many teachers log in.
        if (const auto found = rates_.find(source); found != rates_.end())
            found->second.tokens = std::min(quietBurst, found->second.tokens + 1);
        // The source's count stays: one known account must not wash a guessing source clean.
        Statement forget(db_, "DELETE FROM LOGIN_THROTTLE WHERE THROTTLE_KEY = ?1");
        if (forget && forget.bind(1, pair)) forget.step();
        return;
    }
    // Both counters and the prune are committed together. The first failure after start prunes at
    // once, since lastPrune_ begins at zero.
    sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    recordFailure(pair, perAccountAndSource, now);
    recordFailure(sourceKey(source), perSource, now);
    if (now - lastPrune_ >= 60) prune(now);
    sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
}

void LoginThrottle::recordFailure(const std::string& key, const Rule& rule, std::int64_t now) {
    // A row whose last failure is older than forgetAfter is not read. Its count restarts at 1, and
    // the upsert overwrites the stale row.
    std::int64_t failures = 1;
    {
        Statement select(db_,
                         "SELECT FAILURES FROM LOGIN_THROTTLE WHERE THROTTLE_KEY = ?1 "
                         "AND LAST_FAIL >= ?2");
        if (select && select.bind(1, key) && select.bind(2, now - forgetAfter) &&
            select.step() == SQLITE_ROW)
            failures = select.integer(0) + 1;
    }
    Statement upsert(db_,
                     "INSERT INTO LOGIN_THROTTLE (THROTTLE_KEY, FAILURES, LAST_FAIL, NEXT_TRY) "
                     "VALUES (?1, ?2, ?3, ?4) ON CONFLICT(THROTTLE_KEY) DO UPDATE SET "
                     "FAILURES = excluded.FAILURES, LAST_FAIL = excluded.LAST_FAIL, "
                     "NEXT_TRY = excluded.NEXT_TRY");
    // NEXT_TRY follows from the new count: the 5th pair failure at time t gives t + 1.
    if (upsert && upsert.bind(1, key) && upsert.bind(2, failures) && upsert.bind(3, now) &&
        upsert.bind(4, now + delayAfter(rule, failures)))
        upsert.step();
}

void LoginThrottle::prune(std::int64_t now) {
    lastPrune_ = now;
    Statement old(db_, "DELETE FROM LOGIN_THROTTLE WHERE LAST_FAIL < ?1");
    if (old && old.bind(1, now - forgetAfter)) old.step();
    // Beyond the bound the keys that failed longest ago go first.
    Statement excess(db_,
                     "DELETE FROM LOGIN_THROTTLE WHERE THROTTLE_KEY IN (SELECT THROTTLE_KEY FROM "
                     "LOGIN_THROTTLE ORDER BY LAST_FAIL DESC LIMIT -1 OFFSET ?1)");
    if (excess && excess.bind(1, std::int64_t{maxRows})) excess.step();
}

}  // namespace qbt::server
