// QBT_Share: shares e-book packages read-only with the devices of the school network.
//
//   QBT_Share PACKAGE_FOLDER [PACKAGE_FOLDER...] --listen ADDRESS:PORT [--parent PID]
//
// Once it listens it prints "serving http://ADDRESS:PORT/TOKEN/" (port 0: the one it got), then
// "device ADDRESS" the first time each address asks with the token. It serves until SIGTERM or
// SIGINT, or until the process PID ends. Errors go to standard error with a non-zero exit code.
#include "listener.h"
#include "platform.h"
#include "process_limits.h"
#include "share_paths.h"
#include "share_site.h"

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace qbt;

constexpr const char* usage =
    "usage: QBT_Share PACKAGE_FOLDER [PACKAGE_FOLDER...] --listen ADDRESS:PORT [--parent PID]\n";

int fail(const std::string& message, int code = 1) {
    std::cerr << "QBT_Share: " << message << "\n";
    return code;
}

// Every request holds a descriptor for a moment; a class of devices opens many at once.
void raiseDescriptorLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
    const rlim_t wanted =
        limit.rlim_max == RLIM_INFINITY ? 8192 : std::min<rlim_t>(limit.rlim_max, 8192);
    if (limit.rlim_cur < wanted) {
        limit.rlim_cur = wanted;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
}

std::mutex outputMutex;

void printLine(const std::string& line) {
    std::lock_guard lock(outputMutex);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> folders;
    std::string listen, parent;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--listen" || arg == "--parent") {
            std::string& value = arg == "--listen" ? listen : parent;
            if (i + 1 >= argc || !value.empty()) return fail(arg + " wants one value\n" + usage, 2);
            value = argv[++i];
        } else if (arg.rfind("--", 0) == 0) {
            return fail("unknown option " + arg + "\n" + usage, 2);
        } else {
            folders.push_back(arg);
        }
    }
    // The parent first: nothing must outlive it, not even a failed start.
    if (!parent.empty()) {
        long long pid = 0;
        if (!limitValue(parent, pid, 1LL << 40)) return fail("--parent wants a process id", 2);
        if (!endWithParent(pid))
            return fail("--parent " + parent + " is not the parent process (has it ended?)");
    }
    std::string host;
    int port = 0;
    if (folders.empty() || listen.empty()) return fail(usage, 2);
    if (!server::parseListen(listen, host, port)) return fail("--listen wants ADDRESS:PORT", 2);

    // Before any other thread exists, so that only the watcher receives the stop signals.
    std::mutex stopMutex;
    bool stopRequested = false;
    server::Listener* listening = nullptr;
    server::platform::StopSignals signals([&] {
        std::lock_guard lock(stopMutex);
        stopRequested = true;
        if (listening) listening->stop();
    });
    server::platform::ignoreBrokenPipes();
    raiseDescriptorLimit();

    std::vector<share::Book> books;
    for (const std::string& folder : folders) {
        std::string error;
        auto book = share::loadBook(folder, error);
        if (!book) return fail(error);
        books.push_back(std::move(*book));
    }
    const std::string token = share::newToken();
    if (token.empty()) return fail("no random numbers from the system");

    share::Site site(std::move(books), token,
                     [](const std::string& address) { printLine("device " + address); });
    server::ListenerLimits limits;
    limits.maxHead = 8 * 1024;
    limits.maxBody = 0;
    // A browser opens about six connections at once and keeps them for the next requests; a
    // kept connection idle for headTime is closed.
    limits.perSource = 24;
    limits.total = 512;
    // Answering is quick (a file opened, a head written; the listener sends the file as the
    // client takes it), so each core's loop answers what it reads: no hand-over to a worker.
    limits.workers = 0;
    limits.loops = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    limits.keepAliveRequests = 500;
    // A device that stops taking an answer is cut after this, a big file's answer included.
    limits.answerTime = limits.writeWait;
    site.keepConnections(
        static_cast<int>(std::chrono::duration_cast<std::chrono::seconds>(limits.headTime).count()),
        limits.keepAliveRequests);
    server::Listener listener(limits, {}, [&site](httplib::Stream& stream, bool last) {
        return site.handle(stream, last);
    });
    std::string error;
    port = listener.bind(host, port, error);
    if (port < 0) return fail("cannot listen on " + listen + ": " + error);
    {
        std::lock_guard lock(stopMutex);
        if (stopRequested) return 0;
        listening = &listener;
    }
    const bool ipv6 = host.find(':') != std::string::npos;
    printLine("serving http://" + (ipv6 ? "[" + host + "]" : host) + ":" + std::to_string(port) +
              "/" + token + "/");
    listener.run();
    std::lock_guard lock(stopMutex);
    listening = nullptr;
    return 0;
}
