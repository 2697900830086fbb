// SPDX-License-Identifier: MIT
// Loading a text file for file mode.
#include "transmit/FileSend.h"

#include "base/ErrorReport.h"
#include "transmit/LineBreaks.h"
#include "transmit/RegularFile.h"

#include <QEventLoop>
#include <QFile>

#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

namespace {

const QString kCannotLoad = QStringLiteral("无法载入文件 \"%1\": %2");

[[noreturn]] void CannotLoad(const QString &path, const QString &why) { throw Failure(kCannotLoad.arg(path, why)); }

}  // namespace

LoadedText ReadTextFile(const QString &path, std::size_t capacity) {
    const std::unique_ptr<QFile> opened = OpenRegularFile(path, kCannotLoad);
    QFile &file = *opened;
    const auto tooLarge = [&] {
        CannotLoad(path, QStringLiteral("超过发送区的容量 %1 MiB").arg(capacity >> 20 ? capacity >> 20 : 1));
    };
    LoadedText loaded;
    loaded.fileSize = std::max<qint64>(0, file.size());
    std::string &text = loaded.text;
    // Normalising may add a CR per line; reserve a little more than the file.
    text.reserve(std::min(capacity, std::size_t(loaded.fileSize)) * 17 / 16 + 16);
    LineBreakNormaliser normalise;
    // Read in pieces, so a huge file fails at the capacity without being read whole.
    QByteArray piece(64 * 1024, Qt::Uninitialized);
    for (qint64 at = 0;;) {
        const qint64 got = file.read(piece.data(), piece.size());
        if (got < 0) CannotLoad(path, file.errorString());
        if (got == 0) break;
        const bool more = normalise.Feed(QByteArrayView(piece.constData(), got), text);
        if (text.size() > capacity) tooLarge();
        if (!more) {
            loaded.endedAt = at + (static_cast<const char *>(std::memchr(piece.constData(), 0, std::size_t(got))) -
                                   piece.constData());
            break;
        }
        at += got;
    }
    return loaded;
}

LoadedText ReadTextFileAside(const QString &path) {
    struct Job {
        QString path;
        LoadedText loaded;
        std::exception_ptr failure;
        std::mutex lock;
        bool done = false;             // guarded by lock
        QEventLoop *waiting = nullptr;  // guarded by lock; null once nobody waits
    };
    auto job = std::make_shared<Job>();
    job->path = path;
    QEventLoop loop;
    job->waiting = &loop;
    // The reader owns the job: if the program quits while a read is stuck,
    // the reader ends whenever the read does, touching nothing else.
    std::thread reader([job] {
        try {
            job->loaded = ReadTextFile(job->path);
        } catch (...) {
            job->failure = std::current_exception();
        }
        std::lock_guard hold(job->lock);
        job->done = true;
        if (job->waiting) QMetaObject::invokeMethod(job->waiting, &QEventLoop::quit, Qt::QueuedConnection);
    });
    bool done;
    {
        std::lock_guard hold(job->lock);
        done = job->done;
    }
    if (!done) loop.exec(QEventLoop::ExcludeUserInputEvents);
    {
        std::lock_guard hold(job->lock);
        job->waiting = nullptr;
        done = job->done;
    }
    if (!done) {
        // The loop ended without the read: the program is quitting.
        reader.detach();
        throw Abandoned{};
    }
    reader.join();
    if (job->failure) std::rethrow_exception(job->failure);
    return std::move(job->loaded);
}
