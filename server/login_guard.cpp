/*
 * Keeps an in-memory lock-out per account: settle() refuses during an unexpired lock, drops an
 * expired one, erases the record on a right password, and otherwise keeps only failures within the
 * window, locking on the fifth.
 */
#include "login_guard.h"

namespace qbt::server {

bool LoginGuard::settle(const std::string& account, bool passwordRight) {
    const std::chrono::seconds now = clock_();
    std::lock_guard lock(mutex_);
    auto found = records_.find(account);
    if (found != records_.end() && found->second.locked) {
        if (now < found->second.lockedUntil) return false;  // attempts while locked do not count
        records_.erase(found);
        found = records_.end();
    }
    if (passwordRight) {
        if (found != records_.end()) records_.erase(found);
        return true;
    }
    // Only failures create a record, so an account that never fails takes no entry.
    Record& record = records_[account];
    while (!record.failures.empty() && now - record.failures.front() >= window)
        record.failures.pop_front();
    record.failures.push_back(now);
    if (static_cast<int>(record.failures.size()) >= maxFailures) {
        record.failures.clear();
        record.locked = true;
        record.lockedUntil = now + lockTime;
    }
    return false;
}

}  // namespace qbt::server
