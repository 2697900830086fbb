// SPDX-License-Identifier: MIT
#include "log/SaveDisplay.h"

#include "base/ErrorReport.h"
#include "base/FileOwner.h"

#include <QDir>
#include <QSaveFile>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

QString SaveFailure(const QString &path, const QString &reason) {
    return QStringLiteral("无法保存文件 %1:\n%2").arg(QDir::toNativeSeparators(path), reason);
}

#ifdef Q_OS_UNIX
// A device or a FIFO takes the bytes where it is; renaming a file over it
// would replace it. Opened without waiting, so a FIFO nobody reads fails at
// once; a reader that stops taking bytes for a while fails the save too.
void WriteInPlace(const QString &path, const QString &target, bool fifo, std::string_view bytes) {
    const int fd = ::open(QFile::encodeName(target).constData(), O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        const int error = errno;
        throw Failure(SaveFailure(path, fifo && error == ENXIO ? QStringLiteral("这是一个管道 (FIFO), 没有程序在读取它")
                                                              : qt_error_string(error)));
    }
    QString why;
    for (std::size_t done = 0; done < bytes.size() && why.isEmpty();) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += std::size_t(n);
        } else if (n < 0 && errno == EINTR) {
        } else if (n < 0 && errno == EAGAIN) {
            pollfd p{fd, POLLOUT, 0};
            const int ready = ::poll(&p, 1, 5000);
            if (ready == 0) why = QStringLiteral("5 秒内没有接收任何数据");
            else if (ready < 0 && errno != EINTR) why = qt_error_string(errno);
        } else {
            why = qt_error_string(n < 0 ? errno : ENOSPC);
        }
    }
    if (::close(fd) != 0 && why.isEmpty() && errno != EINTR) why = qt_error_string(errno);
    if (!why.isEmpty()) throw Failure(SaveFailure(path, why));
}

QString KindOf(mode_t mode) {
    if (S_ISDIR(mode)) return QStringLiteral("文件夹");
    if (S_ISSOCK(mode)) return QStringLiteral("套接字");
    if (S_ISBLK(mode)) return QStringLiteral("块设备");
    return QStringLiteral("特殊文件");
}
#endif

}  // namespace

void WriteWholeFile(const QString &path, std::string_view bytes) {
    QString target = path;
#ifdef Q_OS_UNIX
    target = FollowLinks(path);
    struct stat st {};
    const bool exists = ::stat(QFile::encodeName(target).constData(), &st) == 0;
    if (exists && (S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode)))
        return WriteInPlace(path, target, S_ISFIFO(st.st_mode), bytes);
    if (exists && !S_ISREG(st.st_mode))
        throw Failure(SaveFailure(path, QStringLiteral("不是普通文件, 而是%1").arg(KindOf(st.st_mode))));
#endif
    QSaveFile file(target);
    if (!file.open(QIODevice::WriteOnly)) throw Failure(SaveFailure(path, file.errorString()));
#ifdef Q_OS_UNIX
    if (exists) KeepOwnerAndMode(file.handle(), st.st_uid, st.st_gid, st.st_mode);  // the new file takes the old one's place
#endif
    // A disk that fills up takes part of a write without an error; the next
    // write tells why. After a failed write commit() must not replace the old file.
    for (qint64 done = 0, size = qint64(bytes.size()); done < size;) {
        const qint64 n = file.write(bytes.data() + done, size - done);
        if (n <= 0) {
            const QString reason = file.errorString();
            file.cancelWriting();
            throw Failure(SaveFailure(path, reason));
        }
        done += n;
    }
    if (!file.commit()) throw Failure(SaveFailure(path, file.errorString()));
}
