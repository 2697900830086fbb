// SPDX-License-Identifier: MIT
#include "transmit/RegularFile.h"

#include "base/ErrorReport.h"

#include <QFileInfo>

#include <cerrno>
#include <cstring>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

[[noreturn]] void Refuse(const QString &refusal, const QString &path, const QString &why) {
    throw Failure(refusal.arg(path, why));
}

const QString kFolder = QStringLiteral("这是一个文件夹, 不是文件");

#ifdef Q_OS_UNIX
void RequireRegular(const QString &refusal, const QString &path, mode_t mode) {
    if (S_ISREG(mode)) return;
    if (S_ISDIR(mode)) Refuse(refusal, path, kFolder);
    const QString kind = S_ISFIFO(mode)  ? QStringLiteral("管道 (FIFO)")
                         : S_ISSOCK(mode) ? QStringLiteral("套接字")
                         : S_ISCHR(mode) || S_ISBLK(mode) ? QStringLiteral("设备")
                                                          : QStringLiteral("特殊文件");
    Refuse(refusal, path, QStringLiteral("不是普通文件, 而是%1").arg(kind));
}
#endif

}  // namespace

std::unique_ptr<QFile> OpenRegularFile(const QString &path, const QString &refusal) {
    auto file = std::make_unique<QFile>();
#ifdef Q_OS_UNIX
    const QByteArray native = QFile::encodeName(path);
    struct stat st {};
    if (::stat(native.constData(), &st) == 0) RequireRegular(refusal, path, st.st_mode);
    // Without waiting, and checked again once open: it may have been swapped in between.
    const int fd = ::open(native.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        const int e = errno;
        if (e == ENOENT) Refuse(refusal, path, QStringLiteral("文件不存在"));
        if (e == EACCES || e == EPERM) Refuse(refusal, path, QStringLiteral("没有读取权限"));
        Refuse(refusal, path, QString::fromLocal8Bit(::strerror(e)));
    }
    if (!file->open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        Refuse(refusal, path, file->errorString());
    }
    // From here the file owns the descriptor.
    if (::fstat(fd, &st) != 0) Refuse(refusal, path, QString::fromLocal8Bit(::strerror(errno)));
    RequireRegular(refusal, path, st.st_mode);
#else
    const QFileInfo info(path);
    if (!info.exists()) Refuse(refusal, path, QStringLiteral("文件不存在"));
    if (info.isDir()) Refuse(refusal, path, kFolder);
    if (!info.isFile()) Refuse(refusal, path, QStringLiteral("不是普通文件"));
    file->setFileName(path);
    if (!file->open(QIODevice::ReadOnly))
        Refuse(refusal, path, file->error() == QFileDevice::PermissionsError ? QStringLiteral("没有读取权限")
                                                                             : file->errorString());
#endif
    return file;
}
