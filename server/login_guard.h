#pragma once
// The lock-out: five failed logins of one account within fifteen minutes refuse that account for
// fifteen minutes from the fifth failure. Only accounts of the member table are tracked, so the
// memory it takes is bounded by the table.

#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>

namespace qbt::server {

class LoginGuard {
public:
    using Clock = std::function<std::chrono::seconds()>;  // a monotonic clock; tests shift it

    static constexpr int maxFailures = 5;
    static constexpr std::chrono::seconds window{15 * 60};
    static constexpr std::chrono::seconds lockTime{15 * 60};

    explicit LoginGuard(Clock clock) : clock_(std::move(clock)) {}

    // The outcome of one login of a known account whose password was verified (passwordRight):
    // true only when it is right and the account is not locked. Records the attempt.
    bool settle(const std::string& account, bool passwordRight);

private:
    struct Record {
        std::deque<std::chrono::seconds> failures;  // within the window, oldest first
        std::chrono::seconds lockedUntil{0};
        bool locked = false;
    };
    Clock clock_;
    std::mutex mutex_;
    std::unordered_map<std::string, Record> records_;
};

}  // namespace qbt::server
