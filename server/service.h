#pragma once
// The HTTP face of the server: four routes and the checks every request passes first.
//
//   GET  /api/date      -> {"date":"YYYYMMDD"}
//   POST /api/login     {"account","password"} -> {"ok":true,"schoolName"} or {"ok":false}
//   POST /api/files     {"extension"} -> {"ok":true,"names":[...]}
//   POST /api/download  {"name"} -> the file's bytes, or 404 {"ok":false}
//
// A login the server is too busy to verify gets 503 with Retry-After and {"ok":false}.

#include "login_throttle.h"
#include "members.h"
#include "update_folder.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace httplib {
class Server;
struct Request;
}  // namespace httplib

namespace qbt::server {

// Sizes of the largest request the routes take.
constexpr std::size_t maxRequestHead = 16 * 1024;
constexpr std::size_t maxRequestBody = 4096;

// Argon2id takes a core and 64 MB per hash: at most `slots` hashes run at a time and at most
// `queue` logins wait for one; a login beyond that is refused at once. Logins from sources
// without failures on record go before the others, and push the newest of them out of a full
// queue, so that a flood from guessing sources cannot keep the real user waiting.
class HashGate {
  public:
    HashGate(int slots, int queue) : free_(slots), queue_(queue) {}
    // Waits for a slot: false when refused.
    bool enter(bool preferred);
    void leave();

  private:
    struct Waiter {
        bool preferred;
        bool admitted = false;
        bool refused = false;
    };
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Waiter*> waiting_;  // the preferred first, each kind in arrival order
    int free_;
    int queue_;
};

struct ServiceOptions {
    std::vector<std::string> trustedProxies;  // peers whose X-Real-IP names the source
    std::vector<std::string> publicNames;     // host names allowed besides the loopback ones
};

class Service {
  public:
    // dummyHash: a hash of a random secret, verified for unknown accounts so that they cost the
    // same time as known ones.
    Service(MemberStore& members, LoginThrottle& throttle, UpdateFolder folder,
            std::string dummyHash, ServiceOptions options);

    // Routes and the checks before them.
    void install(httplib::Server& server);

    // The client's address: the peer's, or X-Real-IP when the peer is a trusted proxy.
    std::string sourceOf(const httplib::Request& req) const;

  private:
    std::string login(const std::string& account, const std::string& password,
                      const std::string& source, int& status);
    bool hostAllowed(const httplib::Request& req) const;

    MemberStore& members_;
    LoginThrottle& throttle_;
    UpdateFolder folder_;
    std::string dummyHash_;
    std::set<std::string> trustedProxies_;
    std::set<std::string> hostNames_;
    HashGate hashing_;
    std::atomic<std::int64_t> verifyMicros_;  // running mean of one verification
};

}  // namespace qbt::server
