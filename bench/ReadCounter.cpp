// SPDX-License-Identifier: MIT
// Counts the bytes read from one file descriptor, by standing in for the C
// library's read(). The bench executable defines these symbols, so the
// dynamic linker binds QtSerialPort's calls to them; each one is the system
// call itself plus a counter. This tells the bench exactly how many bytes the
// program has taken off the line, which no kernel query does (a pty keeps
// bytes in two buffers, and FIONREAD sees only one of them).
#undef _FORTIFY_SOURCE
#include "ReadCounter.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>

namespace {
std::atomic<int> watchedFd{-1};
std::atomic<uint64_t> bytesRead{0};
}  // namespace

void WatchReads(int fd) {
    bytesRead.store(0, std::memory_order_relaxed);
    watchedFd.store(fd, std::memory_order_relaxed);
}

uint64_t BytesReadFromWatched() { return bytesRead.load(std::memory_order_relaxed); }

extern "C" {

ssize_t read(int fd, void *buf, size_t count) {
    const ssize_t n = ::syscall(SYS_read, fd, buf, count);
    if (n > 0 && fd == watchedFd.load(std::memory_order_relaxed))
        bytesRead.fetch_add(uint64_t(n), std::memory_order_relaxed);
    return n;
}

// What fortified callers use instead of read().
ssize_t __read_chk(int fd, void *buf, size_t count, size_t) { return read(fd, buf, count); }

}  // extern "C"
