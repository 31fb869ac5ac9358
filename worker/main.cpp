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
#include "process_limits.h"
#include "request.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <string_view>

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
        const bool known = (arg == "--memory-mb" && qbt::limitValue(argv[i + 1], memoryMb)) ||
                           (arg == "--cpu-seconds" && qbt::limitValue(argv[i + 1], cpuSeconds)) ||
                           (arg == "--parent" && qbt::limitValue(argv[i + 1], parent, 1LL << 40));
        if (!known) return usage();
    }
    if (parent > 0 && !qbt::endWithParent(parent)) return 4;
    if ((memoryMb > 0 && !qbt::limitMemory(memoryMb)) ||
        (cpuSeconds > 0 && !qbt::limitCpuFromNow(cpuSeconds))) {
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
        if (cpuSeconds > 0 && !qbt::limitCpuFromNow(cpuSeconds)) return 3;
        const std::string text = qbt::picture::encodeAnswer(answer(line));
        if (std::fputs(text.c_str(), answers) < 0 || std::fflush(answers) != 0) return 1;
    }
    std::fclose(answers);
    return 0;
}
