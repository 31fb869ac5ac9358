// QBT_Server: the suite's member and update server.
//
//   QBT_Server serve --data DIR [--listen HOST:PORT] [--trusted-proxy ADDRESS]...
//                    [--public-name NAME]...
//   QBT_Server add-member --data DIR ACCOUNT SCHOOL_NAME      (password on standard input)
//   QBT_Server keygen --public FILE --secret FILE
//   QBT_Server publish-update --data DIR --key SECRETFILE [--mode program|data] [--valid-days N]
//                             FILE VERSION TARGET
//   QBT_Server sign-manifest --data DIR --key SECRETFILE [--valid-days N]
#include "listener.h"
#include "login_throttle.h"
#include "members.h"
#include "platform.h"
#include "router.h"
#include "service.h"
#include "update_folder.h"
#include "update_publish.h"

#include <httplib.h>
#include <sodium.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace qbt::server;

// Printed to standard error with exit status 2 when no command line parses, and appended to the
// argument errors of the commands.
constexpr const char* usage =
    "usage:\n"
    "  QBT_Server serve --data DIR [--listen HOST:PORT] [--trusted-proxy ADDRESS]...\n"
    "                   [--public-name NAME]...\n"
    "      (--trusted-proxy: a reverse proxy whose X-Real-IP header names the client;\n"
    "       --public-name: a host name the server answers to besides the loopback ones)\n"
    "  QBT_Server add-member --data DIR ACCOUNT SCHOOL_NAME   (the password is read from "
    "standard input)\n"
    "  QBT_Server keygen --public FILE --secret FILE          (a new update signing key pair)\n"
    "  QBT_Server publish-update --data DIR --key SECRETFILE [--mode program|data]\n"
    "                            [--valid-days N] FILE VERSION TARGET\n"
    "      (VERSION: a date such as 2026121301 or 2026/12/13; TARGET: the folder inside the\n"
    "       installation, \"\\\" for the installation itself; --mode: whether the file is a\n"
    "       program, by default as its execute bit says; --valid-days: how long the signed\n"
    "       manifest of all published files is valid, 180 by default)\n"
    "  QBT_Server sign-manifest --data DIR --key SECRETFILE [--valid-days N]\n"
    "      (signs the manifest anew, e.g. before it expires)\n";

// The parsed command line: single-valued options by name, repeatable ones in order of appearance,
// and the remaining words.
struct Arguments {
    std::map<std::string, std::string> options;
    std::map<std::string, std::vector<std::string>> lists;  // the options that may repeat
    std::vector<std::string> positional;
};

// Options take one value each; anything not known, or a required one missing, is an error.
// Options in `repeatable` may come several times (into lists).
bool parse(const std::vector<std::string>& args, const std::vector<std::string>& known,
           Arguments& out, const std::vector<std::string>& required = {"--data"},
           const std::vector<std::string>& repeatable = {}) {
    // Starts at 1 to skip the command word. Example: serve --data d --trusted-proxy a
    // --trusted-proxy b gives options {--data: d}, lists {--trusted-proxy: [a, b]} and no
    // positional words.
    for (std::size_t i = 1; i < args.size(); ++i) {
        // Repeatable options are checked first and need not be in known. Every option takes the
        // next word as its value, even a word beginning with --.
        if (args[i].rfind("--", 0) == 0 &&
            std::find(repeatable.begin(), repeatable.end(), args[i]) != repeatable.end()) {
            if (i + 1 >= args.size()) return false;
            out.lists[args[i]].push_back(args[i + 1]);
            ++i;
        } else if (args[i].rfind("--", 0) == 0) {
            // An unknown option, a missing value or a second use of the same option rejects the
            // whole line.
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

// Reports the error and gives exit status 1, apart from the status 2 of an unparsable command
// line.
int fail(const std::string& message) {
    std::cerr << "QBT_Server: " << message << "\n";
    return 1;
}

// The throttle's clock: seconds since the epoch; in tests, when QBT_SERVER_CLOCK_FILE names a
// file, shifted by the number of seconds written in it, read at every use.
LoginThrottle::Clock throttleClock() {
#ifdef QBT_TEST_HOOKS
    const char* file = std::getenv("QBT_SERVER_CLOCK_FILE");
    const std::string clockFile = file ? file : "";
#else
    const std::string clockFile;
#endif
    return [clockFile] {
        long long shift = 0;
        // A missing, unreadable or non-numeric file leaves the shift at zero.
        if (!clockFile.empty()) std::ifstream(clockFile) >> shift;
        return static_cast<std::int64_t>(std::time(nullptr)) + shift;
    };
}

// Hashes a password of 64 random hex digits that nobody can know; serve hands the result to
// Service and stops if hashing fails.
std::optional<std::string> makeDummyHash() {
    unsigned char secret[32];
    randombytes_buf(secret, sizeof secret);
    char text[sizeof secret * 2 + 1];
    sodium_bin2hex(text, sizeof text, secret, sizeof secret);
    return hashPassword(text);
}

int serve(const Arguments& args) {
    // serve takes options only, so any stray word is an error.
    if (!args.positional.empty()) return fail(std::string("unexpected argument\n") + usage);
    // --cert and --key parse as known options for serve, so using them reaches this explanation
    // rather than the bare usage.
    if (args.options.count("--cert") || args.options.count("--key"))
        return fail(
            "serve speaks plain HTTP only; for TLS put nginx in front of it (see "
            "\"Putting the member server on a network\" in README.md)");
    // Without --listen the server listens on loopback port 8765 only.
    std::string host = "127.0.0.1";
    int port = 8765;
    if (args.options.count("--listen") && !parseListen(args.options.at("--listen"), host, port))
        return fail("--listen wants HOST:PORT");
    ServiceOptions options;
    if (args.lists.count("--trusted-proxy"))
        options.trustedProxies = args.lists.at("--trusted-proxy");
    if (args.lists.count("--public-name")) options.publicNames = args.lists.at("--public-name");
    for (const std::string& proxy : options.trustedProxies)
        if (!platform::isIpAddress(proxy))
            return fail("--trusted-proxy wants an IP address: " + proxy);
    // A public name must be a bare host: a colon, slash, blank or bracket would bring a port, a
    // path or an IPv6 literal.
    for (const std::string& name : options.publicNames)
        if (name.empty() || name.find_first_of(":/ []") != std::string::npos)
            return fail("--public-name wants a host name without port: " + name);

    // Declared before the signal watcher, so that they outlive it.
    std::mutex stopMutex;
    bool stopRequested = false;
    Listener* listening = nullptr;
    // Before any other thread exists, so that only the watcher receives the stop signals.
    platform::StopSignals signals([&] {
        std::lock_guard lock(stopMutex);
        stopRequested = true;
        if (listening) listening->stop();
    });
    platform::ignoreBrokenPipes();

    if (sodium_init() < 0) return fail("libsodium cannot start");
    const fs::path dataDir = args.options.at("--data");
    std::error_code ec;
    // Creating the update folder also creates the data folder itself.
    fs::create_directories(dataDir / "update", ec);
    if (ec) return fail("cannot create " + (dataDir / "update").string() + ": " + ec.message());
    std::string error;
    const auto members = MemberStore::open(dataDir, error);
    if (!members) return fail(error);
    const auto throttle = LoginThrottle::open(dataDir / "members.db", throttleClock(), error);
    if (!throttle) return fail(error);
    const auto dummyHash = makeDummyHash();
    if (!dummyHash) return fail("cannot hash (out of memory?)");

    Service service(*members, *throttle, UpdateFolder(dataDir / "update"), *dummyHash, options);
    Router router;
    service.install(router);
    if (!router.startIdling()) return fail("cannot start the router");
    ListenerLimits limits;
    limits.maxHead = maxRequestHead;
    limits.maxBody = maxRequestBody;
    // Logins waiting for a hash hold a worker each (at most five per core); the rest stay free
    // for everything else.
    limits.workers = static_cast<int>(
        std::clamp(8u * std::max(1u, std::thread::hardware_concurrency()), 16u, 128u));
    Listener listener(
        limits, options.trustedProxies,
        [&router](httplib::Stream& stream, bool last) { return router.handle(stream, last); });

    // A negative port means binding failed, with the reason in error; otherwise the returned port
    // is the one printed below.
    port = listener.bind(host, port, error);
    if (port < 0) return fail("cannot listen on " + host + ": " + error);
    {
        // Publishing the listener under the lock closes the gap with the watcher. A signal that
        // came during start-up ends serve here, and a later one stops the listener.
        std::lock_guard lock(stopMutex);
        if (stopRequested) return 0;
        listening = &listener;
    }
    // A host with a colon is an IPv6 address and is printed in brackets, such as [::1]:8765.
    const bool ipv6 = host.find(':') != std::string::npos;
    std::printf("listening on %s%s%s:%d\n", ipv6 ? "[" : "", host.c_str(), ipv6 ? "]" : "", port);
    // Flushes so the line is seen at once when standard output is a pipe, where it would otherwise
    // stay buffered.
    std::fflush(stdout);
    listener.run();
    // Clears the pointer under the lock before the listener is destroyed, so a late signal finds
    // nothing to stop.
    std::lock_guard lock(stopMutex);
    listening = nullptr;
    return 0;
}

int addMember(const Arguments& args) {
    if (args.positional.size() != 2)
        return fail(std::string("add-member wants ACCOUNT and SCHOOL_NAME only; the password is "
                                "read from standard input\n") +
                    usage);
    const std::string& account = args.positional[0];
    const std::string& school = args.positional[1];
    // The account must be non-empty, start and end with no blank, fit in 255 bytes and be valid
    // UTF-8. A school name may be empty.
    if (account.empty() || account.front() == ' ' || account.back() == ' ' ||
        account.size() > 255 || !isValidUtf8(account))
        return fail("the account must be UTF-8 text without outer blanks, at most 255 bytes");
    if (school.size() > 1024 || !isValidUtf8(school))
        return fail("the school name must be UTF-8 text, at most 1024 bytes");
    // Started before the password is read, since every copy of it is wiped with sodium_memzero.
    if (sodium_init() < 0) return fail("libsodium cannot start");

    auto typed = platform::readSecretLine("Password: ", 1024);
    if (!typed) return fail("no password line (at most 1024 bytes) on standard input");
    // Every path after the read wipes the typed text, this invalid-UTF-8 one included.
    if (!isValidUtf8(*typed)) {
        sodium_memzero(typed->data(), typed->size());
        return fail("the password must be UTF-8 text");
    }
    std::string password = normalisePassword(*typed);
    sodium_memzero(typed->data(), typed->size());
    // Checked after normalising, so a password that normalises to nothing is refused too.
    if (password.empty()) return fail("the password is empty");
    // Hashing comes before the store is opened, so the clear password is wiped before any file
    // work.
    const auto hash = hashPassword(password);
    sodium_memzero(password.data(), password.size());
    if (!hash) return fail("cannot hash (out of memory?)");

    const fs::path dataDir = args.options.at("--data");
    std::error_code ec;
    // Any error of create_directories is left in ec unchecked; only the result of
    // MemberStore::open decides.
    fs::create_directories(dataDir, ec);
    std::string error;
    const auto members = MemberStore::open(dataDir, error);
    if (!members) return fail(error);
    if (!members->put(account, school, *hash, error))
        return fail("cannot save the member: " + error);
    std::printf("member %s saved\n", account.c_str());
    return 0;
}

int keygen(const Arguments& args) {
    if (!args.positional.empty())
        return fail(std::string("keygen takes no other argument\n") + usage);
    if (sodium_init() < 0) return fail("libsodium cannot start");
    std::string publicHex, error;
    // keygen needs no --data: main makes --public and --secret the required options instead.
    if (!makeKeyPair(args.options.at("--public"), args.options.at("--secret"), publicHex, error))
        return fail(error);
    std::printf("public key %s\n", publicHex.c_str());
    return 0;
}

// --valid-days: a whole number of days; nothing when it is not one.
std::optional<int> validDaysOf(const Arguments& args) {
    if (!args.options.count("--valid-days")) return defaultValidDays;
    const std::string& text = args.options.at("--valid-days");
    // At most four digits keep std::stoi within int, so 9999 is the largest value. 0 passes, and
    // leading zeros pass too (0365 reads as 365).
    if (text.empty() || text.size() > 4 ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    return std::stoi(text);
}

int publishUpdateCommand(const Arguments& args) {
    if (args.positional.size() != 3)
        return fail(std::string("publish-update wants FILE, VERSION and TARGET\n") + usage);
    // Unless --mode is given, the mode is left to be taken from the file.
    FileMode mode = FileMode::FromFile;
    if (args.options.count("--mode")) {
        const std::string& m = args.options.at("--mode");
        if (m != "program" && m != "data") return fail("--mode is program or data");
        mode = m == "program" ? FileMode::Program : FileMode::Data;
    }
    const auto days = validDaysOf(args);
    if (!days) return fail("--valid-days wants a number of days");
    if (sodium_init() < 0) return fail("libsodium cannot start");
    std::string message;
    // The positional words are FILE, VERSION and TARGET in that order. The files go under the same
    // update folder that serve reads.
    if (!publishUpdate(fs::path(args.options.at("--data")) / "update", args.options.at("--key"),
                       args.positional[0], args.positional[1], args.positional[2], mode, *days,
                       message))
        return fail(message);
    // On success the message from publishUpdate is printed as the command's report.
    std::printf("%s\n", message.c_str());
    return 0;
}

int signManifestCommand(const Arguments& args) {
    if (!args.positional.empty())
        return fail(std::string("sign-manifest takes no other argument\n") + usage);
    const auto days = validDaysOf(args);
    if (!days) return fail("--valid-days wants a number of days");
    if (sodium_init() < 0) return fail("libsodium cannot start");
    std::string message;
    // Uses the same update folder and key file as publish-update.
    if (!signManifest(fs::path(args.options.at("--data")) / "update", args.options.at("--key"),
                      *days, message))
        return fail(message);
    std::printf("%s\n", message.c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // The command word stays at index 0; parse skips it.
    const std::vector<std::string> args(argv + 1, argv + argc);
    Arguments parsed;
    // Only the branch whose command word matches runs parse, so parsed is filled once. A command
    // whose options fail to parse falls through to the usage.
    if (!args.empty() && args[0] == "serve" &&
        parse(args, {"--data", "--listen", "--cert", "--key"}, parsed, {"--data"},
              {"--trusted-proxy", "--public-name"}))
        return serve(parsed);
    if (!args.empty() && args[0] == "add-member" && parse(args, {"--data"}, parsed))
        return addMember(parsed);
    if (!args.empty() && args[0] == "keygen" &&
        parse(args, {"--public", "--secret"}, parsed, {"--public", "--secret"}))
        return keygen(parsed);
    if (!args.empty() && args[0] == "publish-update" &&
        parse(args, {"--data", "--key", "--mode", "--valid-days"}, parsed, {"--data", "--key"}))
        return publishUpdateCommand(parsed);
    if (!args.empty() && args[0] == "sign-manifest" &&
        parse(args, {"--data", "--key", "--valid-days"}, parsed, {"--data", "--key"}))
        return signManifestCommand(parsed);
    // Exit status 2 marks an unknown command or a malformed command line.
    std::fputs(usage, stderr);
    return 2;
}
