// QBT_Server: the suite's member and update server.
//
//   QBT_Server serve --data DIR [--listen HOST:PORT] [--cert FILE --key FILE]
//   QBT_Server add-member --data DIR ACCOUNT SCHOOL_NAME      (password on standard input)
//   QBT_Server keygen --public FILE --secret FILE
//   QBT_Server publish-update --data DIR --key SECRETFILE FILE VERSION TARGET
#include "login_guard.h"
#include "members.h"
#include "platform.h"
#include "service.h"
#include "update_folder.h"
#include "update_publish.h"

#include <httplib.h>
#include <openssl/ssl.h>
#include <sodium.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace qbt::server;

constexpr const char* usage =
    "usage:\n"
    "  QBT_Server serve --data DIR [--listen HOST:PORT] [--cert FILE --key FILE]\n"
    "  QBT_Server add-member --data DIR ACCOUNT SCHOOL_NAME   (the password is read from "
    "standard input)\n"
    "  QBT_Server keygen --public FILE --secret FILE          (a new update signing key pair)\n"
    "  QBT_Server publish-update --data DIR --key SECRETFILE FILE VERSION TARGET\n"
    "      (TARGET: the folder inside the installation, \"\\\" for the installation itself)\n";

struct Arguments {
    std::map<std::string, std::string> options;
    std::vector<std::string> positional;
};

// Options take one value each; anything not known, or a required one missing, is an error.
bool parse(const std::vector<std::string>& args, const std::vector<std::string>& known,
           Arguments& out, const std::vector<std::string>& required = {"--data"}) {
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (args[i].rfind("--", 0) == 0) {
            if (std::find(known.begin(), known.end(), args[i]) == known.end() ||
                i + 1 >= args.size() || out.options.count(args[i]))
                return false;
            out.options[args[i]] = args[i + 1];
            ++i;
        } else {
            out.positional.push_back(args[i]);
        }
    }
    return std::all_of(required.begin(), required.end(),
                       [&](const std::string& option) { return out.options.count(option) == 1; });
}

int fail(const std::string& message) {
    std::cerr << "QBT_Server: " << message << "\n";
    return 1;
}

// "HOST:PORT" or "[IPv6]:PORT".
bool parseListen(const std::string& text, std::string& host, int& port) {
    const auto colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 >= text.size() ||
        text.size() - colon - 1 > 5)
        return false;
    host = text.substr(0, colon);
    if (host.front() == '[') {
        if (host.size() < 3 || host.back() != ']') return false;
        host = host.substr(1, host.size() - 2);
    }
    const std::string digits = text.substr(colon + 1);
    if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    port = std::stoi(digits);
    return port <= 65535;
}

// The lock-out clock: monotonic; in tests, when QBT_SERVER_CLOCK_FILE names a file, the number of
// seconds written in it, read at every use.
LoginGuard::Clock lockOutClock() {
    const char* file = std::getenv("QBT_SERVER_CLOCK_FILE");
    if (file && *file)
        return [clockFile = std::string(file)] {
            std::ifstream in(clockFile);
            long long seconds = 0;
            in >> seconds;
            return std::chrono::seconds(seconds);
        };
    return [] {
        return std::chrono::duration_cast<std::chrono::seconds>(
            std::chrono::steady_clock::now().time_since_epoch());
    };
}

// httplib's stop() does nothing until listen_after_bind() has begun; a stop signal may come
// earlier, so the listening socket is closed directly (which ends the accept loop either way).
template <class Base>
class StoppableServer : public Base {
public:
    using Base::Base;
    void stopNow() {
        const auto socket = this->svr_sock_.exchange(INVALID_SOCKET);
        if (socket != INVALID_SOCKET) platform::closeSocket(socket);
    }
};

// Plain HTTP: one request per connection, read through a stream with a size and a time budget,
// because cpp-httplib 0.11.4 reads header lines without limit in number and length (TLS
// connections keep httplib's own reading; the network set-up puts nginx in front).
class GuardedServer final : public StoppableServer<httplib::Server> {
    bool process_and_close_socket(socket_t socket) override {
        bool done = false;
        {
            const auto stream = platform::connectionStream(
                socket, {maxRequestHead + maxRequestBody,
                         std::chrono::steady_clock::now() + std::chrono::seconds(10),
                         std::chrono::seconds(5)});
            bool closed = false;
            done = process_request(*stream, true, closed, nullptr);
        }
        platform::closeSocket(socket);
        return done;
    }
};

std::optional<std::string> makeDummyHash() {
    unsigned char secret[32];
    randombytes_buf(secret, sizeof secret);
    char text[sizeof secret * 2 + 1];
    sodium_bin2hex(text, sizeof text, secret, sizeof secret);
    return hashPassword(text);
}

int serve(const Arguments& args) {
    if (!args.positional.empty()) return fail(std::string("unexpected argument\n") + usage);
    std::string host = "127.0.0.1";
    int port = 8765;
    if (args.options.count("--listen") && !parseListen(args.options.at("--listen"), host, port))
        return fail("--listen wants HOST:PORT");
    const bool tls = args.options.count("--cert") || args.options.count("--key");
    if (tls && !(args.options.count("--cert") && args.options.count("--key")))
        return fail("--cert and --key go together");

    // Declared before the signal watcher, so that they outlive it.
    std::mutex stopMutex;
    bool stopRequested = false;
    std::function<void()> stopServer;
    std::unique_ptr<httplib::Server> server;
    // Before any other thread exists, so that only the watcher receives the stop signals.
    platform::StopSignals signals([&] {
        std::lock_guard lock(stopMutex);
        stopRequested = true;
        if (stopServer) stopServer();
    });
    platform::ignoreBrokenPipes();

    if (sodium_init() < 0) return fail("libsodium cannot start");
    const fs::path dataDir = args.options.at("--data");
    std::error_code ec;
    fs::create_directories(dataDir / "update", ec);
    if (ec) return fail("cannot create " + (dataDir / "update").string() + ": " + ec.message());
    std::string error;
    const auto members = MemberStore::open(dataDir, error);
    if (!members) return fail(error);
    const auto dummyHash = makeDummyHash();
    if (!dummyHash) return fail("cannot hash (out of memory?)");

    LoginGuard guard(lockOutClock());
    Service service(*members, guard, UpdateFolder(dataDir / "update"), *dummyHash);

    std::function<void()> stopper;
    if (tls) {
        const std::string cert = args.options.at("--cert");
        const std::string key = args.options.at("--key");
        auto secure = std::make_unique<StoppableServer<httplib::SSLServer>>(
            [&](SSL_CTX& ctx) {
                SSL_CTX_set_min_proto_version(&ctx, TLS1_2_VERSION);
                SSL_CTX_set_options(&ctx, SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION);
                // An encrypted key would make OpenSSL ask on the terminal; refuse it instead.
                SSL_CTX_set_default_passwd_cb(&ctx, [](char*, int, int, void*) { return 0; });
                return SSL_CTX_use_certificate_chain_file(&ctx, cert.c_str()) == 1 &&
                       SSL_CTX_use_PrivateKey_file(&ctx, key.c_str(), SSL_FILETYPE_PEM) == 1 &&
                       SSL_CTX_check_private_key(&ctx) == 1;
            });
        if (!secure->is_valid()) return fail("cannot use the certificate " + cert + " with its key");
        stopper = [s = secure.get()] { s->stopNow(); };
        server = std::move(secure);
    } else {
        auto plain = std::make_unique<GuardedServer>();
        stopper = [s = plain.get()] { s->stopNow(); };
        server = std::move(plain);
    }
    {
        std::lock_guard lock(stopMutex);
        stopServer = std::move(stopper);
    }
    service.install(*server);

    if (port == 0) {
        port = server->bind_to_any_port(host);
        if (port < 0) return fail("cannot listen on " + host);
    } else if (!server->bind_to_port(host, port)) {
        return fail("cannot listen on " + args.options.at("--listen"));
    }
    {
        std::lock_guard lock(stopMutex);
        if (stopRequested) return 0;
    }
    const bool ipv6 = host.find(':') != std::string::npos;
    std::printf("listening on %s%s%s:%d\n", ipv6 ? "[" : "", host.c_str(), ipv6 ? "]" : "", port);
    std::fflush(stdout);
    server->listen_after_bind();
    return 0;
}

int addMember(const Arguments& args) {
    if (args.positional.size() != 2)
        return fail(std::string("add-member wants ACCOUNT and SCHOOL_NAME only; the password is "
                                "read from standard input\n") +
                    usage);
    const std::string& account = args.positional[0];
    const std::string& school = args.positional[1];
    if (account.empty() || account.front() == ' ' || account.back() == ' ' ||
        account.size() > 255 || !isValidUtf8(account))
        return fail("the account must be UTF-8 text without outer blanks, at most 255 bytes");
    if (school.size() > 1024 || !isValidUtf8(school))
        return fail("the school name must be UTF-8 text, at most 1024 bytes");
    if (sodium_init() < 0) return fail("libsodium cannot start");

    auto typed = platform::readSecretLine("Password: ", 1024);
    if (!typed) return fail("no password line (at most 1024 bytes) on standard input");
    std::string password = normalisePassword(*typed);
    sodium_memzero(typed->data(), typed->size());
    if (password.empty()) return fail("the password is empty");
    const auto hash = hashPassword(password);
    sodium_memzero(password.data(), password.size());
    if (!hash) return fail("cannot hash (out of memory?)");

    const fs::path dataDir = args.options.at("--data");
    std::error_code ec;
    fs::create_directories(dataDir, ec);
    std::string error;
    const auto members = MemberStore::open(dataDir, error);
    if (!members) return fail(error);
    if (!members->put(account, school, *hash, error)) return fail("cannot save the member: " + error);
    std::printf("member %s saved\n", account.c_str());
    return 0;
}

int keygen(const Arguments& args) {
    if (!args.positional.empty())
        return fail(std::string("keygen takes no other argument\n") + usage);
    if (sodium_init() < 0) return fail("libsodium cannot start");
    std::string publicHex, error;
    if (!makeKeyPair(args.options.at("--public"), args.options.at("--secret"), publicHex, error))
        return fail(error);
    std::printf("public key %s\n", publicHex.c_str());
    return 0;
}

int publishUpdateCommand(const Arguments& args) {
    if (args.positional.size() != 3)
        return fail(std::string("publish-update wants FILE, VERSION and TARGET\n") + usage);
    if (sodium_init() < 0) return fail("libsodium cannot start");
    std::string message;
    if (!publishUpdate(fs::path(args.options.at("--data")) / "update", args.options.at("--key"),
                       args.positional[0], args.positional[1], args.positional[2], message))
        return fail(message);
    std::printf("%s\n", message.c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    Arguments parsed;
    if (!args.empty() && args[0] == "serve" &&
        parse(args, {"--data", "--listen", "--cert", "--key"}, parsed))
        return serve(parsed);
    if (!args.empty() && args[0] == "add-member" && parse(args, {"--data"}, parsed))
        return addMember(parsed);
    if (!args.empty() && args[0] == "keygen" &&
        parse(args, {"--public", "--secret"}, parsed, {"--public", "--secret"}))
        return keygen(parsed);
    if (!args.empty() && args[0] == "publish-update" &&
        parse(args, {"--data", "--key"}, parsed, {"--data", "--key"}))
        return publishUpdateCommand(parsed);
    std::fputs(usage, stderr);
    return 2;
}
