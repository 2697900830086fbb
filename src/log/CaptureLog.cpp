// SPDX-License-Identifier: MIT
#include "log/CaptureLog.h"

#include "base/ErrorReport.h"

#include <QFile>
#include <QFileInfo>
#include <QMetaObject>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#ifdef Q_OS_WIN
#include <io.h>
// Binary, or the C library would turn every LF it is given into CR LF.
constexpr int kLogOpenFlags = O_WRONLY | O_APPEND | O_CREAT | O_BINARY;
inline int fdatasync(int fd) { return ::_commit(fd); }
#else
// Non-blocking only while opening, so a pipe nobody reads cannot hang the window.
constexpr int kLogOpenFlags = O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
#endif

struct CaptureLog::Session {
    uint64_t id = 0;
    QString path;       // absolute, as the user is told
    QByteArray native;  // the same, for the system calls
    int fd = -1;
    // The log before this one on the same file: appends stay in order, so this
    // writer waits for that one to finish, off the window's thread.
    std::shared_ptr<Session> before;

    std::mutex lock;
    std::condition_variable wake;      // work for the writer
    std::condition_variable finished;  // the writer has ended
    // Guarded by lock.
    QByteArray pending;     // handed over, not yet taken by the writer
    qint64 written = 0;     // bytes the file took
    qint64 inFlight = 0;    // bytes the writer is writing now
    bool stop = false;      // nothing more comes: write out what waits, then end
    bool dropped = false;   // the log failed: write nothing more
    bool done = false;      // the writer closed the file and ends now
    CaptureLog *owner = nullptr;  // whom to tell of a failure; null once the log is gone

    std::thread writer;
};

namespace {

// How long quitting waits for what is still to be written.
constexpr auto kQuitWait = std::chrono::seconds(1);

QString StoppedNote(qint64 written) { return QStringLiteral("已停止记录, 共写入 %1 字节。").arg(written); }

// The path still names the file we hold. On Linux an unlinked or replaced file
// stays writable through its descriptor, and everything written to it is lost.
bool StillThere(int fd, const QByteArray &path) {
#ifdef Q_OS_WIN
    // Windows keeps a file open here from being deleted or moved, and its C
    // library gives no inode to compare (fstat and stat disagree on st_dev):
    // the check would find every log gone.
    Q_UNUSED(fd);
    Q_UNUSED(path);
    return true;
#else
    struct stat held {}, named {};
    if (::fstat(fd, &held) != 0 || held.st_nlink == 0) return false;
    if (::stat(path.constData(), &named) != 0) return false;
    return held.st_dev == named.st_dev && held.st_ino == named.st_ino;
#endif
}

// Writes all of bytes; returns how many the file took, and errno if not all.
qint64 WriteAll(int fd, const QByteArray &bytes, int &error) {
    qint64 done = 0;
    error = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n > 0) {
            done += n;
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            error = n < 0 ? errno : ENOSPC;
            break;
        }
    }
    return done;
}

}  // namespace

CaptureLog::CaptureLog(QObject *parent) : QObject(parent) {}

CaptureLog::~CaptureLog() {
    Stop();
    const auto deadline = std::chrono::steady_clock::now() + kQuitWait;
    for (const std::shared_ptr<Session> &s : retired_) {
        std::unique_lock hold(s->lock);
        s->finished.wait_until(hold, deadline, [&] { return s->done; });
        s->owner = nullptr;
        const bool done = s->done;
        if (!done) {
            // Stuck in a write: it ends after that write, holding its own session.
            s->dropped = true;
            s->pending.clear();
        }
        hold.unlock();
        s->wake.notify_one();
        if (done) s->writer.join();
        else s->writer.detach();
    }
}

QString CaptureLog::Path() const { return session_ ? session_->path : QString(); }

void CaptureLog::Start(const QString &path) {
    auto s = std::make_shared<Session>();
    s->id = nextId_++;
    s->owner = this;
    s->path = QFileInfo(path).absoluteFilePath();
    s->native = QFile::encodeName(s->path);
    s->fd = ::open(s->native.constData(), kLogOpenFlags, 0666);
    if (s->fd < 0)
        throw Failure(QStringLiteral("无法打开记录文件 %1: %2").arg(s->path, qt_error_string(errno)));
#ifdef Q_OS_UNIX
    ::fcntl(s->fd, F_SETFL, ::fcntl(s->fd, F_GETFL) & ~O_NONBLOCK);
#endif

    Stop();
    for (auto it = retired_.rbegin(); it != retired_.rend(); ++it)
        if ((*it)->path == s->path) {
            s->before = *it;
            break;
        }

    s->writer = std::thread([s] {
        Session &w = *s;
        if (w.before) {
            std::unique_lock hold(w.before->lock);
            w.before->finished.wait(hold, [&] { return w.before->done; });
        }
        QByteArray batch;
        for (;;) {
            {
                std::unique_lock hold(w.lock);
                w.wake.wait(hold, [&] { return !w.pending.isEmpty() || w.stop || w.dropped; });
                if (w.dropped || w.pending.isEmpty()) break;
                batch.swap(w.pending);
                w.inFlight = batch.size();
            }
            QString why;
            int error = 0;
            qint64 took = 0;
            if (!StillThere(w.fd, w.native)) {
                why = QStringLiteral("记录文件 %1 已被删除或移走。").arg(w.path);
            } else {
                took = WriteAll(w.fd, batch, error);
                // A crash or power cut loses at most what came since; pipes and
                // devices cannot sync and need not.
                if (!error && ::fdatasync(w.fd) != 0 && errno != EINVAL && errno != EROFS) error = errno;
                if (error) why = QStringLiteral("记录文件 %1 写入失败: %2。").arg(w.path, qt_error_string(error));
            }
            batch.resize(0);  // keeps its room for the next batch
            std::unique_lock hold(w.lock);
            w.written += took;
            w.inFlight = 0;
            if (why.isEmpty()) continue;
            if (w.dropped) break;  // already reported
            w.dropped = true;
            w.pending.clear();
            // Posted under the lock: the log cannot go away in between, and
            // an event still queued when it does goes with it.
            if (CaptureLog *owner = w.owner) {
                const QString message = why + StoppedNote(w.written);
                const uint64_t id = w.id;
                QMetaObject::invokeMethod(owner, [owner, id, message] { owner->Failed(id, message); },
                                          Qt::QueuedConnection);
            }
            break;
        }
        ::close(w.fd);
        w.before.reset();
        {
            std::lock_guard hold(w.lock);
            w.done = true;
        }
        w.finished.notify_all();
    });
    session_ = std::move(s);
}

void CaptureLog::Stop() {
    Retire();
    Reap();
}

void CaptureLog::Append(QByteArrayView bytes) {
    if (!session_ || bytes.isEmpty()) return;
    Session &s = *session_;
    qint64 written = -1;
    {
        std::lock_guard hold(s.lock);
        if (s.dropped) return;  // the writer failed; its report is on the way
        if (s.pending.size() + bytes.size() > kCapacity) {
            // The disk cannot keep up. Waiting would stall the display, so the
            // log stops here, and the user learns how far it got.
            s.dropped = true;
            s.pending.clear();
            written = s.written + s.inFlight;
        } else {
            s.pending.append(bytes.data(), bytes.size());
        }
    }
    s.wake.notify_one();
    if (written < 0) return;
    const QString message =
        QStringLiteral("记录文件 %1 写入太慢, 缓冲区已满。").arg(s.path) + StoppedNote(written);
    Retire();
    QMetaObject::invokeMethod(this, [this, message] { emit failed(message); }, Qt::QueuedConnection);
}

void CaptureLog::Retire() {
    if (!session_) return;
    {
        std::lock_guard hold(session_->lock);
        session_->stop = true;
    }
    session_->wake.notify_one();
    retired_.push_back(std::move(session_));
}

void CaptureLog::Reap() {
    for (auto it = retired_.begin(); it != retired_.end();) {
        Session &s = **it;
        bool done;
        {
            std::lock_guard hold(s.lock);
            done = s.done;
        }
        if (!done) {
            ++it;
            continue;
        }
        s.writer.join();
        it = retired_.erase(it);
    }
}

void CaptureLog::Failed(uint64_t id, const QString &message) {
    if (session_ && session_->id == id) Retire();
    Reap();
    emit failed(message);
}
