// Preloaded into a program under test (LD_PRELOAD) to make its file system calls slow, so that
// a kill lands inside an operation that would otherwise be over in a few milliseconds. Every call
// below waits QBT_SLOW_IO_US microseconds first, then does what it always does. The headers that
// declare these calls are left out on purpose: their declarations differ in small ways.
#include <dlfcn.h>
#include <sys/types.h>

#include <cstdlib>
#include <ctime>

namespace {

long delayMicroseconds() {
    static long delay = -1;
    if (delay < 0) {
        const char* text = std::getenv("QBT_SLOW_IO_US");
        delay = text ? std::atol(text) : 0;
        if (delay < 0) delay = 0;
    }
    return delay;
}

void waitALittle() {
    const long us = delayMicroseconds();
    if (us <= 0) return;
    timespec t = {us / 1000000, (us % 1000000) * 1000};
    while (nanosleep(&t, &t) != 0) {
    }
}

}  // namespace

extern "C" {

#define NEXT(name) (reinterpret_cast<name##_fn>(dlsym(RTLD_NEXT, #name)))

typedef int (*rename_fn)(const char*, const char*);
int rename(const char* a, const char* b) {
    waitALittle();
    return NEXT(rename)(a, b);
}

typedef int (*renameat_fn)(int, const char*, int, const char*);
int renameat(int d1, const char* a, int d2, const char* b) {
    waitALittle();
    return NEXT(renameat)(d1, a, d2, b);
}

typedef int (*renameat2_fn)(int, const char*, int, const char*, unsigned int);
int renameat2(int d1, const char* a, int d2, const char* b, unsigned int flags) {
    waitALittle();
    return NEXT(renameat2)(d1, a, d2, b, flags);
}

typedef int (*unlink_fn)(const char*);
int unlink(const char* path) {
    waitALittle();
    return NEXT(unlink)(path);
}

typedef int (*unlinkat_fn)(int, const char*, int);
int unlinkat(int dir, const char* path, int flags) {
    waitALittle();
    return NEXT(unlinkat)(dir, path, flags);
}

typedef int (*fsync_fn)(int);
int fsync(int fd) {
    waitALittle();
    return NEXT(fsync)(fd);
}

typedef int (*fdatasync_fn)(int);
int fdatasync(int fd) {
    waitALittle();
    return NEXT(fdatasync)(fd);
}

typedef int (*syncfs_fn)(int);
int syncfs(int fd) {
    waitALittle();
    return NEXT(syncfs)(fd);
}

typedef ssize_t (*pwrite64_fn)(int, const void*, size_t, off_t);
ssize_t pwrite64(int fd, const void* buf, size_t count, off_t offset) {
    waitALittle();
    return NEXT(pwrite64)(fd, buf, count, offset);
}

typedef ssize_t (*sendfile_fn)(int, int, off_t*, size_t);
ssize_t sendfile(int out, int in, off_t* offset, size_t count) {
    waitALittle();
    return NEXT(sendfile)(out, in, offset, count);
}

typedef ssize_t (*copy_file_range_fn)(int, off_t*, int, off_t*, size_t, unsigned int);
ssize_t copy_file_range(int in, off_t* inOffset, int out, off_t* outOffset, size_t count,
                        unsigned int flags) {
    waitALittle();
    return NEXT(copy_file_range)(in, inOffset, out, outOffset, count, flags);
}

}  // extern "C"
