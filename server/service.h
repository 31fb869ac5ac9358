#pragma once
// The HTTP face of the server: four routes and the checks every request passes first.
//
//   GET  /api/date      -> {"date":"YYYYMMDD"}
//   POST /api/login     {"account","password"} -> {"ok":true,"schoolName"} or {"ok":false}
//   POST /api/files     {"extension"} -> {"ok":true,"names":[...]}
//   POST /api/download  {"name"} -> the file's bytes, or 404 {"ok":false}

#include "login_guard.h"
#include "members.h"
#include "update_folder.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

namespace httplib {
class Server;
}

namespace qbt::server {

// Sizes of the largest request the routes take.
constexpr std::size_t maxRequestHead = 16 * 1024;
constexpr std::size_t maxRequestBody = 4096;

// A semaphore that admits its waiters in the order they came: under load no login waits much
// longer than the others (std::counting_semaphore makes no such promise).
class FairSemaphore {
public:
    explicit FairSemaphore(int slots) : free_(slots) {}
    void acquire();
    void release();

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::uint64_t nextTicket_ = 0;
    std::uint64_t admitted_ = 0;
    int free_;
};

class Service {
public:
    // dummyHash: a hash of a random secret, verified for unknown accounts so that they cost the
    // same time as known ones.
    Service(MemberStore& members, LoginGuard& guard, UpdateFolder folder, std::string dummyHash);

    // Routes, limits, timeouts and the thread pool.
    void install(httplib::Server& server);

private:
    std::string login(const std::string& account, const std::string& password, int& status);

    MemberStore& members_;
    LoginGuard& guard_;
    UpdateFolder folder_;
    std::string dummyHash_;
    // Argon2 takes a core and 64 MB per hash: at most one hash per core at a time.
    FairSemaphore hashing_;
};

}  // namespace qbt::server
