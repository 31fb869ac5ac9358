#include "service.h"

#include "platform.h"

#include <httplib.h>
#include <nlohmann/json.hpp>
#include <sodium.h>

#include <algorithm>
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

const std::string refusal = R"({"ok":false})";

struct Route {
    std::string_view method;
    std::string_view path;
    std::size_t maxBody;  // 0: no body
};
constexpr Route routes[] = {
    {"GET", "/api/date", 0},
    {"POST", "/api/login", maxRequestBody},
    {"POST", "/api/files", 1024},
    {"POST", "/api/download", 1024},
};

void answer(Response& res, int status, const std::string& body) {
    res.status = status;
    res.set_header("Cache-Control", "no-store");
    res.set_header("X-Content-Type-Options", "nosniff");
    res.set_content(body, "application/json");
}

bool isJson(const std::string& contentType) {
    std::string type = contentType.substr(0, contentType.find(';'));
    while (!type.empty() && (type.back() == ' ' || type.back() == '\t')) type.pop_back();
    std::transform(type.begin(), type.end(), type.begin(),
                   [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; });
    return type == "application/json";
}

// The checks every request passes before httplib reads a body or routes it: the status of the
// refusal, or nothing. cpp-httplib 0.11.4 reads chunked bodies past its payload limit and
// inflates compressed bodies without a limit, so those requests never reach it.
std::optional<int> refusalOf(const Request& req) {
    if (req.has_header("Range") || !req.ranges.empty()) return 416;
    if (req.has_header("Transfer-Encoding")) return 400;
    if (req.has_header("Content-Encoding")) return 415;
    const auto route = std::find_if(std::begin(routes), std::end(routes), [&](const Route& r) {
        return r.method == req.method && r.path == req.target && r.path == req.path;
    });
    if (route == std::end(routes)) return 404;
    const std::size_t lengths = req.get_header_value_count("Content-Length");
    const std::string length = req.get_header_value("Content-Length");
    if (route->maxBody == 0)
        return lengths > 1 || (lengths == 1 && length != "0") ? std::optional(400) : std::nullopt;
    if (lengths == 0) return 411;
    if (lengths > 1 || length.empty() ||
        !std::all_of(length.begin(), length.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return 400;
    if (length.size() > 9 || std::stoul(length) > route->maxBody) return 413;
    // Also keeps web pages from posting here without a CORS preflight.
    if (!isJson(req.get_header_value("Content-Type"))) return 415;
    return std::nullopt;
}

// The text member `key` of a JSON object body, or nothing.
const std::string* textField(const json& body, const char* key) {
    if (!body.is_object()) return nullptr;
    const auto it = body.find(key);
    return it != body.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

class Permit {
public:
    explicit Permit(FairSemaphore& s) : s_(s) { s_.acquire(); }
    ~Permit() { s_.release(); }
    Permit(const Permit&) = delete;
    Permit& operator=(const Permit&) = delete;

private:
    FairSemaphore& s_;
};

unsigned cores() { return std::clamp(std::thread::hardware_concurrency(), 1u, 256u); }

}  // namespace

void FairSemaphore::acquire() {
    std::unique_lock lock(mutex_);
    const std::uint64_t ticket = nextTicket_++;
    changed_.wait(lock, [&] { return ticket == admitted_ && free_ > 0; });
    ++admitted_;
    --free_;
    changed_.notify_all();  // the next ticket may fit into another free slot
}

void FairSemaphore::release() {
    {
        std::lock_guard lock(mutex_);
        ++free_;
    }
    changed_.notify_all();
}

Service::Service(MemberStore& members, LoginGuard& guard, UpdateFolder folder, std::string dummyHash)
    : members_(members),
      guard_(guard),
      folder_(std::move(folder)),
      dummyHash_(std::move(dummyHash)),
      hashing_(static_cast<int>(cores())) {}

std::string Service::login(const std::string& account, const std::string& password, int& status) {
    std::string typed = normalisePassword(password);
    Member member;
    const MemberStore::Lookup lookup = members_.find(account, member);
    if (lookup == MemberStore::Lookup::Failed) {
        sodium_memzero(typed.data(), typed.size());
        status = 500;
        return refusal;
    }
    // Wrong, unknown and locked all run exactly one verification and give the same answer.
    bool right = false;
    {
        Permit permit(hashing_);
        right = verifyPassword(lookup == MemberStore::Lookup::Found ? member.passwordHash : dummyHash_,
                               typed);
    }
    sodium_memzero(typed.data(), typed.size());
    status = 200;
    if (lookup == MemberStore::Lookup::Found && guard_.settle(account, right))
        return Reply{{"ok", true}, {"schoolName", member.schoolName}}.dump();
    return refusal;
}

void Service::install(httplib::Server& server) {
    const std::size_t threads = std::clamp<std::size_t>(4 * cores(), 4, 32);
    server.new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
    server.set_payload_max_length(maxRequestBody);
    server.set_read_timeout(5);
    server.set_write_timeout(5);
    server.set_keep_alive_max_count(1);
    server.set_keep_alive_timeout(3);
    server.set_tcp_nodelay(true);

    server.set_pre_routing_handler([](const Request& req, Response& res) {
        const auto refused = refusalOf(req);
        if (!refused) return httplib::Server::HandlerResponse::Unhandled;
        if (*refused == 416)
            res.status = 416;  // without a body: httplib would cut the Range out of any body given
        else
            answer(res, *refused, refusal);
        return httplib::Server::HandlerResponse::Handled;
    });
    // httplib answers "Expect: 100-continue" before routing; refuse there what routing would
    // (that answer carries no body: httplib sends it without a Content-Length).
    server.set_expect_100_continue_handler([](const Request& req, Response& res) {
        const auto refused = refusalOf(req);
        if (!refused) return 100;
        res.status = *refused;
        return *refused;
    });
    // httplib's default puts the exception text into a response header.
    server.set_exception_handler(
        [](const Request&, Response& res, std::exception_ptr) { answer(res, 500, refusal); });

    server.Get("/api/date", [](const Request&, Response& res) {
        answer(res, 200, Reply{{"date", platform::localDate()}}.dump());
    });

    server.Post("/api/login", [this](const Request& req, Response& res) {
        const json body = json::parse(req.body, nullptr, false);
        const std::string* account = textField(body, "account");
        const std::string* password = textField(body, "password");
        if (!account || !password) return answer(res, 400, refusal);
        int status = 200;
        const std::string reply = login(*account, *password, status);
        answer(res, status, reply);
    });

    server.Post("/api/files", [this](const Request& req, Response& res) {
        const json body = json::parse(req.body, nullptr, false);
        const std::string* extension = textField(body, "extension");
        if (!extension) return answer(res, 400, refusal);
        answer(res, 200, Reply{{"ok", true}, {"names", folder_.list(*extension)}}.dump());
    });

    server.Post("/api/download", [this](const Request& req, Response& res) {
        const json body = json::parse(req.body, nullptr, false);
        const std::string* name = textField(body, "name");
        if (!name) return answer(res, 400, refusal);
        const auto file = folder_.resolve(*name);
        if (!file) return answer(res, 404, refusal);
        auto in = std::make_shared<std::ifstream>(*file, std::ios::binary);
        std::error_code ec;
        const auto size = std::filesystem::file_size(*file, ec);
        if (!*in || ec) return answer(res, 404, refusal);
        res.status = 200;
        res.set_header("Cache-Control", "no-store");
        res.set_header("X-Content-Type-Options", "nosniff");
        if (size == 0) return res.set_content(std::string(), "application/octet-stream");
        // Streamed in blocks, so a large file costs no more memory than a small one.
        res.set_content_provider(
            static_cast<std::size_t>(size), "application/octet-stream",
            [in](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                std::vector<char> block(std::min<std::size_t>(length, 64 * 1024));
                in->seekg(static_cast<std::streamoff>(offset));
                in->read(block.data(), static_cast<std::streamsize>(block.size()));
                const std::streamsize got = in->gcount();
                return got > 0 && sink.write(block.data(), static_cast<std::size_t>(got));
            });
    });
}

}  // namespace qbt::server
