#pragma once

#include <string_view>

// The limits a worker process of the suite puts on itself before it reads anything from outside:
// its address space, its CPU time, and its life no longer than its parent's. No Qt.
namespace qbt {

// 1 to max (megabytes, seconds or a process id): no product of it overflows.
bool limitValue(std::string_view text, long long& value, long long max = 1'000'000);

bool limitMemory(long long megabytes);
// Allows the next `seconds` of CPU time from now (raised again for every piece of work).
bool limitCpuFromNow(long long seconds);
// Ends this process as soon as the parent process ends. False when the parent is gone already.
bool endWithParent(long long parent);

}  // namespace qbt
