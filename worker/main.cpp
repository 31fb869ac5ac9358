// QBT_PictureWorker: turns photos into page pictures and thumbnails for the publisher, one
// request line on stdin at a time, one answer line on stdout for each (see request.h).
//
//     QBT_PictureWorker [--memory-mb N] [--cpu-seconds N] [--parent PID]
//
// The image library's decoders have known memory-safety faults, so they run here, in a process
// of their own with limits, and a hostile photo costs one picture instead of the publisher.
// --memory-mb limits the address space of the process; --cpu-seconds is the CPU time that each
// picture may use (the worker lives for many pictures). Exceeding either ends the process.
// --parent names the publisher: the worker ends the moment that process is gone, so that nothing
// writes into a picture folder after its publisher was killed.

#include "normalise.h"
#include "request.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <string_view>

#if defined(__SANITIZE_ADDRESS__)
#define QBT_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QBT_ADDRESS_SANITIZER 1
#endif
#endif

// ---- Platform section: everything POSIX is here. ----------------------------------------------
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif

namespace {

// Answers go to a private copy of stdout, and stdout itself is pointed at stderr: whatever a
// library prints can then never be taken for an answer.
std::FILE* takeAnswerChannel() {
    const int fd = dup(STDOUT_FILENO);
    if (fd < 0 || dup2(STDERR_FILENO, STDOUT_FILENO) < 0) return nullptr;
    return fdopen(fd, "w");
}

bool limitMemory(long long megabytes) {
#ifdef QBT_ADDRESS_SANITIZER
    (void)megabytes;  // the sanitizer reserves terabytes of address space up front
    return true;
#else
    const rlim_t bytes = static_cast<rlim_t>(megabytes) * 1024 * 1024;
    const rlimit limit{bytes, bytes};
    return setrlimit(RLIMIT_AS, &limit) == 0;
#endif
}

// Allows the next `seconds` of CPU time from now; the soft limit is raised again for every
// picture, so a long run of pictures is not cut short.
bool limitCpuFromNow(long long seconds) {
    rusage usage{};
    rlimit limit{};
    if (getrusage(RUSAGE_SELF, &usage) != 0 || getrlimit(RLIMIT_CPU, &limit) != 0) return false;
    const rlim_t soft =
        static_cast<rlim_t>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + 1 + seconds);
    if (limit.rlim_max != RLIM_INFINITY && soft > limit.rlim_max) return false;
    limit.rlim_cur = soft;
    return setrlimit(RLIMIT_CPU, &limit) == 0;
}

// Ends this process as soon as the parent process ends. False when the parent is gone already.
bool endWithParent(long long parent) {
#ifdef __linux__
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) return false;
#endif
    return static_cast<long long>(getppid()) == parent;
}

// A finished page reaches the disk before the publisher records it.
bool flushFile(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool flushed = fsync(fd) == 0;
    close(fd);
    return flushed;
}

}  // namespace
// ---- End of the platform section. -------------------------------------------------------------

namespace {

// 1 to max (megabytes, seconds or a process id): no product of it overflows.
bool limitValue(std::string_view text, long long& value, long long max = 1'000'000) {
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size() && value > 0 && value <= max;
}

int usage() {
    std::fputs("usage: QBT_PictureWorker [--memory-mb N] [--cpu-seconds N] [--parent PID]\n",
               stderr);
    return 2;
}

qbt::picture::WorkerAnswer answer(const std::string& line) {
    using namespace qbt::picture;
    WorkerAnswer a;
    std::string source, page, thumb;
    if (!decodeRequest(line, source, page, thumb)) {
        a.code = "unreadable";
        a.message = "bad request";
        return a;
    }
#ifdef QBT_TEST_HOOKS
    // Lets the tests see what a crash in a decoder costs.
    const char* crashOn = std::getenv("QBT_WORKER_CRASH_ON");
    if (crashOn && *crashOn && source.find(crashOn) != std::string::npos) std::abort();
#endif

    NormaliseResult r = CreateThumb(source, page, thumb);
    if (r.ok && (!flushFile(page) || !flushFile(thumb))) {
        r.ok = false;
        r.code = "writefailed";
        r.message = "cannot flush the page to disk";
    }
    a.ok = r.ok;
    a.width = r.width;
    a.height = r.height;
    a.code = r.code;
    a.message = r.message;
    return a;
}

}  // namespace

int main(int argc, char** argv) {
    long long memoryMb = 0, cpuSeconds = 0, parent = 0;
    // Options come in pairs: a name and its value.
    for (int i = 1; i < argc; i += 2) {
        const std::string_view arg = argv[i];
        if (i + 1 >= argc) return usage();
        const bool known = (arg == "--memory-mb" && limitValue(argv[i + 1], memoryMb)) ||
                           (arg == "--cpu-seconds" && limitValue(argv[i + 1], cpuSeconds)) ||
                           (arg == "--parent" && limitValue(argv[i + 1], parent, 1LL << 40));
        if (!known) return usage();
    }
    if (parent > 0 && !endWithParent(parent)) return 4;
    if ((memoryMb > 0 && !limitMemory(memoryMb)) ||
        (cpuSeconds > 0 && !limitCpuFromNow(cpuSeconds))) {
        std::fputs("QBT_PictureWorker: cannot apply the limits\n", stderr);
        return 3;
    }
    std::FILE* answers = takeAnswerChannel();
    if (!answers) {
        std::fputs("QBT_PictureWorker: cannot set up the answer channel\n", stderr);
        return 3;
    }

    std::string line;
    while (std::getline(std::cin, line)) {
        if (cpuSeconds > 0 && !limitCpuFromNow(cpuSeconds)) return 3;
        const std::string text = qbt::picture::encodeAnswer(answer(line));
        if (std::fputs(text.c_str(), answers) < 0 || std::fflush(answers) != 0) return 1;
    }
    std::fclose(answers);
    return 0;
}
