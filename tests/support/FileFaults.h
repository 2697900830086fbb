// SPDX-License-Identifier: MIT
// File-system faults a test can make, most without root's help.
#pragma once

#include <QByteArray>
#include <QDeadlineTimer>

#include <csignal>
#include <fcntl.h>
#include <linux/capability.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

inline bool IsRoot() { return ::geteuid() == 0; }

// Drops the capabilities that let root read and write where the permission
// bits say no, for this thread, while it lives; a no-op for other users.
class WithoutDacOverride {
public:
    WithoutDacOverride() {
        syscall(SYS_capget, &header_, saved_);
        __user_cap_data_struct reduced[2] = {saved_[0], saved_[1]};
        reduced[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
        ok_ = syscall(SYS_capset, &header_, reduced) == 0;
    }
    ~WithoutDacOverride() { syscall(SYS_capset, &header_, saved_); }
    bool Ok() const { return ok_; }

private:
    __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct saved_[2]{};
    bool ok_ = false;
};

// Files may grow only to limit bytes while it lives: a write past that comes
// back short with EFBIG, as on a disk that fills up half-way.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t limit) {
        getrlimit(RLIMIT_FSIZE, &saved_);
        oldHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        const rlimit small{limit, saved_.rlim_max};
        ok_ = setrlimit(RLIMIT_FSIZE, &small) == 0;
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, oldHandler_);
    }
    bool Ok() const { return ok_; }

private:
    rlimit saved_{};
    void (*oldHandler_)(int) = nullptr;
    bool ok_ = false;
};

// The reading end of a FIFO, open before the program opens it for writing,
// read on a thread of its own: all of it until the writer closes, or only a
// first piece before going away, which breaks the writer's pipe.
class FifoReader {
public:
    enum Mode { ReadAll, GoAwayAfterAPiece };
    FifoReader(const QByteArray &path, Mode mode) : fd_(::open(path.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)) {
        if (fd_ < 0) return;
        thread_ = std::thread([this, mode] {
            const QDeadlineTimer deadline(20000);
            char buf[4096];
            while (!deadline.hasExpired()) {
                pollfd p{fd_, POLLIN, 0};
                if (::poll(&p, 1, 50) <= 0) continue;
                const ssize_t n = ::read(fd_, buf, sizeof buf);
                if (n > 0) got_.append(buf, n);
                // Before any writer came, a read finds nothing too.
                if ((n == 0 && !got_.isEmpty()) || (n > 0 && mode == GoAwayAfterAPiece)) break;
            }
            ::close(fd_);
        });
    }
    ~FifoReader() { Join(); }
    bool Ok() const { return fd_ >= 0; }
    // Everything read, once the reader has ended.
    QByteArray Got() {
        Join();
        return got_;
    }

private:
    void Join() {
        if (thread_.joinable()) thread_.join();
    }
    int fd_;
    QByteArray got_;
    std::thread thread_;
};

// A Unix-domain socket bound at a path, listening while it lives.
class SocketFile {
public:
    explicit SocketFile(const QByteArray &path) : fd_(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        if (fd_ < 0 || path.size() >= qsizetype(sizeof address.sun_path)) return;
        std::copy(path.begin(), path.end(), address.sun_path);
        ok_ = ::bind(fd_, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 && ::listen(fd_, 1) == 0;
    }
    ~SocketFile() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool Ok() const { return ok_; }

private:
    int fd_;
    bool ok_ = false;
};
