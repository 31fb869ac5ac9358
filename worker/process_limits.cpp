/*
 * Applies a worker's limits to its own process through POSIX resource limits and, on Linux, a
 * parent-death signal; numbers from the command line are checked first so later products stay in
 * range.
 */
#include "process_limits.h"

#include <charconv>

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif

#if defined(__SANITIZE_ADDRESS__)
#define QBT_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QBT_ADDRESS_SANITIZER 1
#endif
#endif

namespace qbt {

// Accepts only digits that fill the whole text and give 1 to max: "12x" leaves text over, while
// "0" or an overflowing number fails.
bool limitValue(std::string_view text, long long& value, long long max) {
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size() && value > 0 && value <= max;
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

bool limitCpuFromNow(long long seconds) {
    rusage usage{};
    rlimit limit{};
    if (getrusage(RUSAGE_SELF, &usage) != 0 || getrlimit(RLIMIT_CPU, &limit) != 0) return false;
    // Whole seconds used plus one plus the allowance: with 3 s used and 10 allowed, the soft limit
    // is 14.
    const rlim_t soft =
        static_cast<rlim_t>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + 1 + seconds);
    if (limit.rlim_max != RLIM_INFINITY && soft > limit.rlim_max) return false;
    limit.rlim_cur = soft;
    return setrlimit(RLIMIT_CPU, &limit) == 0;
}

bool endWithParent(long long parent) {
#ifdef __linux__
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) return false;
#endif
    // Checked after the signal is set, so a parent that is already gone shows up as a different
    // id.
    return static_cast<long long>(getppid()) == parent;
}

}  // namespace qbt
