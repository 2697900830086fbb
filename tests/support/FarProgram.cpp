// SPDX-License-Identifier: MIT
#include "FarProgram.h"

#ifdef Q_OS_UNIX
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QStandardPaths>
#include <QThread>

#include <cerrno>
#include <cstring>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

namespace {

// Writes all of bytes to a non-blocking fd, waiting while it is full.
bool WriteAll(int fd, const char *bytes, size_t n, int stop) {
    while (n > 0) {
        const ssize_t w = ::write(fd, bytes, n);
        if (w > 0) {
            bytes += w;
            n -= size_t(w);
        } else if (w < 0 && (errno == EAGAIN || errno == EINTR)) {
            pollfd p[2] = {{fd, POLLOUT, 0}, {stop, POLLIN, 0}};
            ::poll(p, 2, 100);
            if (p[1].revents) return false;
        } else {
            return false;
        }
    }
    return true;
}

}  // namespace

FarProgram::~FarProgram() {
    Kill();
    Stop();
}

bool FarProgram::Start(int line, const QStringList &argv, const QString &folder) {
    const QString program = QStandardPaths::findExecutable(argv.value(0));
    if (program.isEmpty()) {
        error_ = QStringLiteral("%1 is not installed (scripts/setup.sh installs lrzsz)").arg(argv.value(0));
        return false;
    }
    // The relay may write to a program that has just ended: that is an error to it, not the end of the test.
    ::signal(SIGPIPE, SIG_IGN);
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0 || ::pipe2(stopPipe_, O_CLOEXEC) != 0) {
        error_ = QString::fromLocal8Bit(strerror(errno));
        return false;
    }
    if (!leadIn.isEmpty() && ::write(pair[0], leadIn.constData(), size_t(leadIn.size())) != leadIn.size()) {
        error_ = QString::fromLocal8Bit(strerror(errno));
        return false;
    }
    if (bufferBytes > 0)
        for (const int fd : pair)
            for (const int option : {SO_SNDBUF, SO_RCVBUF})
                ::setsockopt(fd, SOL_SOCKET, option, &bufferBytes, sizeof bufferBytes);
    log_ = QDir(folder).filePath(QStringLiteral(".far-%1.log").arg(argv.value(0)));
    std::vector<QByteArray> args;
    for (const QString &a : argv) args.push_back(QFile::encodeName(a));
    std::vector<char *> cargs;
    for (QByteArray &a : args) cargs.push_back(a.data());
    cargs.push_back(nullptr);
    const QByteArray where = QFile::encodeName(folder), logName = QFile::encodeName(log_), exe = QFile::encodeName(program);
    pid_ = ::fork();
    if (pid_ == 0) {
        if (::chdir(where.constData()) != 0) ::_exit(126);
        const int err = ::open(logName.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(pair[1], 0);
        ::dup2(pair[1], 1);
        if (err >= 0) ::dup2(err, 2);
        ::execv(exe.constData(), cargs.data());
        ::_exit(127);
    }
    ::close(pair[1]);
    socket_ = pair[0];
    ::fcntl(socket_, F_SETFL, ::fcntl(socket_, F_GETFL) | O_NONBLOCK);
    line_ = line;
    relay_ = std::thread([this] { Relay(); });
    return true;
}

void FarProgram::Relay() {
    struct Side {
        int from, to;
        bool toProgram;
        qint64 count = 0;
        qint64 budget = 0;  // bytes the pace allows now
    };
    Side sides[2] = {{line_, socket_, true}, {socket_, line_, false}};
    QElapsedTimer clock;
    clock.start();
    qint64 lastNs = 0;
    char buffer[16384];
    for (;;) {
        if (bytesPerSecond > 0) {
            const qint64 now = clock.nsecsElapsed();
            const qint64 gained = (now - lastNs) * bytesPerSecond / 1'000'000'000;
            if (gained > 0) {
                lastNs = now;
                // No more than a few milliseconds' worth saved up, as a UART's FIFO holds.
                for (Side &s : sides) s.budget = std::min(s.budget + gained, std::max<qint64>(64, bytesPerSecond / 200));
            }
        }
        const auto wanted = [&](const Side &s) { return short(bytesPerSecond == 0 || s.budget > 0 ? POLLIN : 0); };
        pollfd p[3] = {{line_, wanted(sides[0]), 0}, {socket_, wanted(sides[1]), 0}, {stopPipe_[0], POLLIN, 0}};
        ::poll(p, 3, bytesPerSecond > 0 ? 1 : 100);
        if (p[2].revents) return;
        for (int i = 0; i < 2; ++i) {
            Side &s = sides[i];
            if (!(p[i].revents & (POLLIN | POLLHUP))) continue;
            size_t want = sizeof buffer;
            if (bytesPerSecond > 0) want = size_t(std::min<qint64>(qint64(want), s.budget));
            if (want == 0) continue;
            const ssize_t n = ::read(s.from, buffer, want);
            if (n == 0 && !s.toProgram) return;  // the program ended
            if (n <= 0) continue;
            s.budget -= n;
            // Once enough has gone by, the next piece long enough to be part
            // of a block has a byte spoiled; lone answers pass untouched.
            if (spoilEvery > 0 && s.toProgram == spoilToProgram) {
                s.count += n;
                if (s.count >= spoilEvery && n >= 16) {
                    buffer[n / 2] = char(buffer[n / 2] ^ 0x10);
                    s.count = 0;
                    ++spoiled_;
                }
            }
            if (!WriteAll(s.to, buffer, size_t(n), stopPipe_[0])) {
                if (!s.toProgram) return;
            }
        }
    }
}

int FarProgram::Wait(int ms) {
    if (pid_ <= 0) return status_;
    QElapsedTimer t;
    t.start();
    do {
        int status = 0;
        rusage usage{};
        if (::wait4(pid_, &status, WNOHANG, &usage) == pid_) {
            pid_ = -1;
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            cpu_ = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                   double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
            return status_;
        }
        QThread::msleep(5);
    } while (t.elapsed() < ms);
    return -1;
}

bool FarProgram::Running() { return Wait(0) < 0 && pid_ > 0; }

void FarProgram::Kill() {
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        Wait(5000);
    }
}

void FarProgram::Stop() {
    if (relay_.joinable()) {
        const char c = 0;
        [[maybe_unused]] const ssize_t n = ::write(stopPipe_[1], &c, 1);
        relay_.join();
    }
    for (int *fd : {&socket_, &stopPipe_[0], &stopPipe_[1]})
        if (*fd >= 0) {
            ::close(*fd);
            *fd = -1;
        }
}

QByteArray FarProgram::Log() const {
    QFile f(log_);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}
#endif
