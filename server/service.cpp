/*
 * Serves the four JSON routes over cpp-httplib. Every request is first checked for its Host and
 * then by refusalOf on its head, both in the pre-routing handler and in the Expect: 100-continue
 * handler, so a refused request is logged and answered before any body is read. Route handlers
 * parse their bodies with exceptions off and take their fields through textField. A login asks the
 * LoginThrottle for a standing, then the MemberStore for the account, then the HashGate for a
 * slot, and every path past a permitted begin ends in abandon or settle. verifyMicros_ holds a
 * running mean of verification time, which throttled answers wait out.
 */
#include "service.h"

#include "listener.h"
#include "platform.h"
#include "security_log.h"

#include <httplib.h>
#include <sodium.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <memory>
#include <optional>
#include <thread>

namespace qbt::server {

namespace {

using httplib::Request;
using httplib::Response;
using nlohmann::json;
using Reply = nlohmann::ordered_json;  // members in the order written
using securitylog::Priority;

// The one body carried by every refusal and failed login, so the body alone never tells a wrong
// password from an unknown account or a throttled source.
const std::string refusal = R"({"ok":false})";

struct Route {
    std::string_view method;
    std::string_view path;
    std::size_t maxBody;  // 0: no body
};
// A request is routed only when its method and path equal one of these entries; the matching
// entry's maxBody bounds the Content-Length that refusalOf accepts.
constexpr Route routes[] = {
    {"GET", "/api/date", 0},
    {"POST", "/api/login", maxRequestBody},
    {"POST", "/api/files", 1024},
    {"POST", "/api/download", 1024},
};

// Every JSON answer passes through here, so none is cached and none is sniffed by a browser as
// another type.
void answer(Response& res, int status, const std::string& body) {
    res.status = status;
    res.set_header("Cache-Control", "no-store");
    res.set_header("X-Content-Type-Options", "nosniff");
    res.set_content(body, "application/json");
}

bool isJson(const std::string& contentType) {
    // Only the media type is compared: parameters after ';' and trailing blanks are dropped and
    // ASCII letters lowered, so "Application/JSON; charset=utf-8" gives "application/json" and
    // passes. Leading blanks are not dropped.
    std::string type = contentType.substr(0, contentType.find(';'));
    while (!type.empty() && (type.back() == ' ' || type.back() == '\t')) type.pop_back();
    std::transform(type.begin(), type.end(), type.begin(),
                   [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; });
    return type == "application/json";
}

struct Refusal {
    int status;
    const char* reason;
};

// The checks of the head of every request, before httplib reads a body or routes it (the Host
// is checked by the caller first). cpp-httplib 0.11.4 reads chunked bodies past its payload
// limit and inflates compressed bodies without a limit, so those requests never reach it.
std::optional<Refusal> refusalOf(const Request& req) {
    // Any Range, whether sent as a header or present as parsed ranges, is refused with 416 before
    // routing.
    if (req.has_header("Range") || !req.ranges.empty()) return Refusal{416, "range"};
    if (req.has_header("Transfer-Encoding")) return Refusal{400, "transfer_encoding"};
    if (req.has_header("Content-Encoding")) return Refusal{415, "content_encoding"};
    const auto route = std::find_if(std::begin(routes), std::end(routes), [&](const Route& r) {
        // Target and path must both equal the route's path, so a query string (target
        // "/api/date?x" against path "/api/date") leaves the request unrouted and it gets 404.
        return r.method == req.method && r.path == req.target && r.path == req.path;
    });
    if (route == std::end(routes)) return Refusal{404, "no_route"};
    // Counting the headers catches duplicates, which a single get_header_value would hide by
    // returning only the first.
    const std::size_t lengths = req.get_header_value_count("Content-Length");
    const std::string length = req.get_header_value("Content-Length");
    // A bodiless route accepts no Content-Length or exactly one "0"; "00" or two headers are
    // refused.
    if (route->maxBody == 0) {
        if (lengths > 1 || (lengths == 1 && length != "0")) return Refusal{400, "body_not_allowed"};
        return std::nullopt;
    }
    // Only plain decimal digits pass the next test, so signs, blanks and hex are refused as
    // bad_length.
    if (lengths == 0) return Refusal{411, "no_length"};
    if (lengths > 1 || length.empty() ||
        !std::all_of(length.begin(), length.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return Refusal{400, "bad_length"};
    // Ten or more digits are refused before any conversion, so stoul never sees a value that could
    // overflow. For /api/files a length of "1025" passes the digit count and fails the limit of
    // 1024.
    if (length.size() > 9 || std::stoul(length) > route->maxBody)
        return Refusal{413, "body_too_large"};
    // Also keeps web pages from posting here without a CORS preflight.
    if (!isJson(req.get_header_value("Content-Type"))) return Refusal{415, "not_json"};
    return std::nullopt;
}

// Lowers only A to Z, byte by byte, so host names compare without any locale or UTF-8 handling.
std::string lowerAscii(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; });
    return text;
}

// The text member `key` of a JSON object body, or nothing.
const std::string* textField(const json& body, const char* key) {
    // The pointer points into body and is valid only while body lives; the route handlers keep
    // body for their whole run. A failed parse gives a discarded value, which is not an object, so
    // the result is null.
    if (!body.is_object()) return nullptr;
    const auto it = body.find(key);
    return it != body.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

// Holds a slot that HashGate::enter has already granted and gives it back in the destructor, so
// the slot is released on every way out of the verification block, exceptions included. The
// constructor does not call enter.
class Permit {
  public:
    explicit Permit(HashGate& gate) : gate_(gate) {}
    ~Permit() { gate_.leave(); }
    Permit(const Permit&) = delete;
    Permit& operator=(const Permit&) = delete;

  private:
    HashGate& gate_;
};

unsigned cores() {
    // hardware_concurrency may report 0 when it cannot tell; the clamp keeps the count between 1
    // and 256, which bounds both the slots and the queue.
    return std::clamp(std::thread::hardware_concurrency(), 1u, 256u);
}

}  // namespace

bool HashGate::enter(bool preferred) {
    std::unique_lock lock(mutex_);
    // A free slot is taken at once only when nobody waits, so a newcomer cannot overtake waiters
    // while leave hands slots on.
    if (free_ > 0 && waiting_.empty()) {
        --free_;
        return true;
    }
    // When the queue is full, a plain login is refused. A preferred one evicts the newest plain
    // waiter at the back, whose wait then ends with false, unless the back is preferred; by the
    // queue's order, that means every waiter is.
    if (static_cast<int>(waiting_.size()) >= queue_) {
        if (!preferred || waiting_.back()->preferred) return false;
        waiting_.back()->refused = true;
        waiting_.pop_back();
        changed_.notify_all();
    }
    // me lives in this frame while its pointer sits in waiting_. It leaves the deque only through
    // leave or an eviction, and both set a flag before this wait can end, so the pointer never
    // outlives the frame.
    Waiter me{preferred};
    // A preferred waiter goes before the first plain one and behind earlier preferred ones, which
    // keeps each kind in arrival order.
    const auto place = preferred ? std::find_if(waiting_.begin(), waiting_.end(),
                                                [](const Waiter* w) { return !w->preferred; })
                                 : waiting_.end();
    waiting_.insert(place, &me);
    // notify_all wakes every waiter, and each rechecks only its own flags, so one admission does
    // not end another's wait.
    changed_.wait(lock, [&] { return me.admitted || me.refused; });
    return me.admitted;
}

void HashGate::leave() {
    {
        std::lock_guard lock(mutex_);
        // With nobody waiting, the slot returns to the pool. Otherwise free_ is left unchanged and
        // the front waiter is admitted, so running hashes never exceed the slot count.
        if (waiting_.empty()) {
            ++free_;
            return;
        }
        waiting_.front()->admitted = true;  // the slot passes on directly
        waiting_.pop_front();
    }
    // Notifying after the lock is released lets the woken waiter take the mutex at once.
    changed_.notify_all();
}

// Slots equal the cores and the queue holds four logins per core: with 8 cores, 8 hashes run and
// 32 logins wait. verifyMicros_ starts at 100000 microseconds until real verifications move the
// mean.
Service::Service(MemberStore& members, LoginThrottle& throttle, UpdateFolder folder,
                 std::string dummyHash, ServiceOptions options)
    : members_(members),
      throttle_(throttle),
      folder_(std::move(folder)),
      dummyHash_(std::move(dummyHash)),
      trustedProxies_(options.trustedProxies.begin(), options.trustedProxies.end()),
      hostNames_{"localhost", "127.0.0.1", "[::1]"},
      hashing_(static_cast<int>(cores()), static_cast<int>(4 * cores())),
      verifyMicros_(100000) {
    // Configured names are lowered here because hostAllowed lowers the Host before looking it up.
    for (const std::string& name : options.publicNames) hostNames_.insert(lowerAscii(name));
}

std::string Service::sourceOf(const Request& req) const {
    // X-Real-IP counts only from a configured proxy and only when it is sent exactly once. A value
    // that platform::isIpAddress rejects falls back to the peer's address.
    if (!trustedProxies_.count(req.remote_addr) || req.get_header_value_count("X-Real-IP") != 1)
        return req.remote_addr;
    const std::string real = req.get_header_value("X-Real-IP");
    return platform::isIpAddress(real) ? real : req.remote_addr;
}

// Exactly one Host, naming this server: a loopback name or a configured public name, with any
// port. Keeps web pages from reaching a loopback server through DNS rebinding.
bool Service::hostAllowed(const Request& req) const {
    // "[::1]:8080" splits into name "[::1]" and port "8080". "localhost" has an empty port, which
    // passes the digit test. "localhost:" and "[::1]:" are refused. The port is checked for at
    // most five digits, not for its value.
    if (req.get_header_value_count("Host") != 1) return false;
    const std::string host = lowerAscii(req.get_header_value("Host"));
    std::string name = host, port;
    // A bracketed IPv6 literal keeps its brackets, so it can match the "[::1]" entry. After ']'
    // only nothing, or ':' followed by a port, may come.
    if (!host.empty() && host.front() == '[') {
        const auto close = host.find(']');
        if (close == std::string::npos) return false;
        name = host.substr(0, close + 1);
        const std::string rest = host.substr(close + 1);
        if (!rest.empty() && rest.front() != ':') return false;
        if (!rest.empty()) port = rest.substr(1);
        if (rest == ":") return false;
    } else if (const auto colon = host.find(':'); colon != std::string::npos) {
        name = host.substr(0, colon);
        port = host.substr(colon + 1);
        if (port.empty()) return false;
    }
    if (port.size() > 5 ||
        !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    return hostNames_.count(name) == 1;
}

std::string Service::login(const std::string& account, const std::string& password,
                           const std::string& source, int& status) {
    // status returns 200, 500 or 503 beside the body, and the body is refusal except after a right
    // password.
    status = 200;
    const LoginThrottle::Standing standing = throttle_.begin(account, source);
    // A throttled try waits about one mean verification (a mean of 100000 microseconds gives 100
    // ms). It is neither abandoned nor settled, since it was never allowed to try.
    if (!standing.mayTry) {
        // As slow as a verification, without the cost of one.
        delayAnswer(std::chrono::milliseconds(verifyMicros_.load() / 1000));
        securitylog::write(Priority::Warning, "login_throttled",
                           {{"source", source}, {"account", account}});
        return refusal;
    }
    Member member;
    const MemberStore::Lookup lookup = members_.find(account, member);
    // A store failure does not count against the source or the account: abandon undoes the begin
    // and the client gets 500.
    if (lookup == MemberStore::Lookup::Failed) {
        throttle_.abandon(account, source);
        status = 500;
        return refusal;
    }
    // enter may block until a slot frees. A refused login is abandoned rather than settled, so
    // being turned away for load never counts as a failure.
    if (!hashing_.enter(standing.preferred)) {
        throttle_.abandon(account, source);
        // A source in front hears it at once; the others, whose floods are the load, after a
        // second, so that ignoring Retry-After does not make them cost more.
        if (!standing.preferred) delayAnswer(std::chrono::seconds(1));
        securitylog::write(Priority::Warning, "login_busy",
                           {{"source", source}, {"account", account}});
        status = 503;
        return refusal;
    }
    // Wrong, unknown and throttled all get the same answer; the first two cost one verification.
    bool right = false;
    {
        Permit permit(hashing_);
        const bool known = lookup == MemberStore::Lookup::Found;
        // Only a known member stored with ASCII folding gets the ASCII normalisation; an unknown
        // account is normalised the Unicode way and checked against dummyHash_.
        const bool ascii = known && member.folding == Folding::Ascii;
        std::string typed = ascii ? asciiNormalisePassword(password) : normalisePassword(password);
        const auto begun = std::chrono::steady_clock::now();
        // For an unknown account, `&& known` keeps the result false even if the dummy hash
        // matched.
        right = verifyPassword(known ? member.passwordHash : dummyHash_, typed) && known;
        const auto took = std::chrono::duration_cast<std::chrono::microseconds>(
                              std::chrono::steady_clock::now() - begun)
                              .count();
        // The new time weighs one eighth: a mean of 100000 and a verification of 180000 give
        // (700000 + 180000) / 8 = 110000.
        verifyMicros_ = (verifyMicros_.load() * 7 + took) / 8;
        // The typed password is wiped whatever the outcome, while the slot is still held.
        sodium_memzero(typed.data(), typed.size());
        if (right && ascii) {
            // A hash of an older version: made anew with the Unicode folding while we know the
            // password.
            std::string folded = normalisePassword(password);
            // If hashing fails, the old ASCII hash stays and the login still succeeds. upgradeHash
            // receives the verified hash beside the new one.
            if (const auto hash = hashPassword(folded))
                members_.upgradeHash(account, member.passwordHash, *hash);
            sodium_memzero(folded.data(), folded.size());
        }
    }
    // settle runs after Permit's destructor has given the slot back, and records the outcome for
    // both the account and the source.
    throttle_.settle(account, source, right);
    // ordered_json keeps "ok" first and "schoolName" second, in the order written.
    if (right) return Reply{{"ok", true}, {"schoolName", member.schoolName}}.dump();
    securitylog::write(Priority::Notice, "login_failed",
                       {{"source", source}, {"account", account}});
    return refusal;
}

void Service::install(httplib::Server& server) {
    server.set_payload_max_length(maxRequestBody);

    // Logs each refusal with its status, reason, source, method, path and the Host as sent, then
    // answers; securitylog quotes and escapes every value.
    const auto refuse = [this](const Request& req, Response& res, int status, const char* reason) {
        const std::string code = std::to_string(status);
        const std::string source = sourceOf(req);
        securitylog::write(Priority::Warning, "request_refused",
                           {{"status", code},
                            {"reason", reason},
                            {"source", source},
                            {"method", req.method},
                            {"path", req.path},
                            {"host", req.get_header_value("Host")}});
        if (status == 416)
            res.status = 416;  // without a body: httplib would cut the Range out of any body given
        else
            answer(res, status, refusal);
    };
    // The host check runs first, so a request naming a foreign host gets 421 whatever its route.
    const auto check = [this](const Request& req) -> std::optional<Refusal> {
        if (!hostAllowed(req)) return Refusal{421, "host"};
        return refusalOf(req);
    };

    // Unhandled lets httplib go on to read the body and route the request; Handled ends it with
    // the refusal already set.
    server.set_pre_routing_handler([refuse, check](const Request& req, Response& res) {
        const auto refused = check(req);
        if (!refused) return httplib::Server::HandlerResponse::Unhandled;
        refuse(req, res, refused->status, refused->reason);
        return httplib::Server::HandlerResponse::Handled;
    });
    // httplib answers "Expect: 100-continue" before routing; refuse there what routing would
    // (that answer carries no body: httplib sends it without a Content-Length).
    server.set_expect_100_continue_handler([this, check](const Request& req, Response& res) {
        // Returning 100 lets the client send its body; any other status becomes the response.
        // Unlike refuse, this log line has no host field.
        const auto refused = check(req);
        if (!refused) return 100;
        const std::string code = std::to_string(refused->status);
        const std::string source = sourceOf(req);
        securitylog::write(Priority::Warning, "request_refused",
                           {{"status", code},
                            {"reason", refused->reason},
                            {"source", source},
                            {"method", req.method},
                            {"path", req.path}});
        res.status = refused->status;
        return refused->status;
    });
    // httplib's default puts the exception text into a response header.
    server.set_exception_handler(
        [refuse](const Request& req, Response& res, const std::exception_ptr&) {
            // The exception itself is not inspected: the client gets 500 with refusal, and the log
            // gets only the reason "exception".
            refuse(req, res, 500, "exception");
        });

    server.Get("/api/date", [](const Request&, Response& res) {
        // The route takes no body, which refusalOf enforces; platform::localDate supplies the text
        // of the date.
        answer(res, 200, Reply{{"date", platform::localDate()}}.dump());
    });

    server.Post("/api/login", [this, refuse](const Request& req, Response& res) {
        // Parsed with exceptions off, malformed JSON gives a discarded value. textField finds no
        // fields in it, so the client gets 400 bad_body.
        const json body = json::parse(req.body, nullptr, false);
        const std::string* account = textField(body, "account");
        const std::string* password = textField(body, "password");
        // refuse returns void, so returning its call simply ends the handler.
        if (!account || !password) return refuse(req, res, 400, "bad_body");
        int status = 200;
        const std::string reply = login(*account, *password, sourceOf(req), status);
        answer(res, status, reply);
        // Retry-After is added after answer, so only the 503 carries it.
        if (status == 503) res.set_header("Retry-After", "2");
    });

    server.Post("/api/files", [this, refuse](const Request& req, Response& res) {
        const json body = json::parse(req.body, nullptr, false);
        const std::string* extension = textField(body, "extension");
        if (!extension) return refuse(req, res, 400, "bad_body");
        // list returns the sorted names that resolve accepts; an empty extension matches every one
        // of them.
        answer(res, 200, Reply{{"ok", true}, {"names", folder_.list(*extension)}}.dump());
    });

    server.Post("/api/download", [this, refuse](const Request& req, Response& res) {
        const json body = json::parse(req.body, nullptr, false);
        const std::string* name = textField(body, "name");
        if (!name) return refuse(req, res, 400, "bad_body");
        // A name that resolve rejects and a file that will not open both get the same 404 refusal.
        const auto file = folder_.resolve(*name);
        if (!file) return answer(res, 404, refusal);
        // The stream is shared with the provider lambda, which outlives this handler and reads
        // from it while httplib writes the response.
        auto in = std::make_shared<std::ifstream>(*file, std::ios::binary);
        std::error_code ec;
        // The announced length comes from file_size, so the provider has to deliver that many
        // bytes or fail.
        const auto size = std::filesystem::file_size(*file, ec);
        if (!*in || ec) return answer(res, 404, refusal);
        res.status = 200;
        res.set_header("Cache-Control", "no-store");
        res.set_header("X-Content-Type-Options", "nosniff");
        // An empty file gets an empty body directly, so no provider is installed for it.
        if (size == 0) return res.set_content(std::string(), "application/octet-stream");
        // Streamed in blocks, so a large file costs no more memory than a small one.
        res.set_content_provider(
            static_cast<std::size_t>(size), "application/octet-stream",
            [in](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                // httplib asks for a window starting at offset. At most 64 KiB is read per call,
                // and seeking each time makes every call independent of the ones before.
                std::vector<char> block(std::min<std::size_t>(length, 64 * 1024));
                in->seekg(static_cast<std::streamoff>(offset));
                in->read(block.data(), static_cast<std::streamsize>(block.size()));
                const std::streamsize got = in->gcount();
                // A call that reads nothing returns false, which tells httplib the provider
                // failed; otherwise the result is whether the sink accepted the bytes.
                return got > 0 && sink.write(block.data(), static_cast<std::size_t>(got));
            });
    });
}

}  // namespace qbt::server
