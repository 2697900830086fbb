// SPDX-License-Identifier: MIT
#include "port/OpenFailure.h"

#include <QFile>
#include <QStringList>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <cstring>
#include <signal.h>
#endif

namespace {

#ifdef Q_OS_UNIX
QString SystemText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

#endif

QString HeldBy(const QString &node) {
    const LockHolder holder = FindLockHolder(node);
    QString text = QStringLiteral("串口被另一个程序占用 (held by another program)");
    if (holder.pid > 0)
        text += holder.name.isEmpty() ? QStringLiteral(": 进程 %1").arg(holder.pid)
                                      : QStringLiteral(": 进程 %1 (%2)").arg(holder.pid).arg(holder.name);
    return text;
}

}  // namespace

LockHolder FindLockHolder(const QString &node) {
    LockHolder holder;
#ifdef Q_OS_UNIX
    // Named as QtSerialPort, minicom and lockdev name them: the device's name
    // under /dev, with '/' as '_'.
    QString name = node.startsWith(QLatin1String("/dev/")) ? node.mid(5) : node;
    name.replace(QLatin1Char('/'), QLatin1Char('_'));
    static const char *const kFolders[] = {"/var/lock", "/etc/locks", "/var/spool/locks",  "/var/spool/uucp",
                                           "/tmp",      "/var/tmp",   "/var/lock/lockdev", "/run/lock"};
    for (const char *folder : kFolders) {
        QFile lock(QLatin1String(folder) + QLatin1String("/LCK..") + name);
        if (!lock.open(QIODevice::ReadOnly)) continue;
        // Qt writes "pid\nname\nhost", the older programs a padded number.
        bool ok = false;
        const qint64 pid = lock.readLine(64).trimmed().toLongLong(&ok);
        if (!ok || pid <= 0 || (::kill(pid_t(pid), 0) != 0 && errno == ESRCH)) continue;
        holder.pid = pid;
        QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
        if (comm.open(QIODevice::ReadOnly)) holder.name = QString::fromLocal8Bit(comm.readAll().trimmed());
        break;
    }
#else
    Q_UNUSED(node);
#endif
    return holder;
}

QString OpenFailureReason(const QString &node, QSerialPort::SerialPortError error, const QString &errorString) {
#ifdef Q_OS_UNIX
    if (errorString == SystemText(EACCES) || errorString == SystemText(EPERM))
        return QStringLiteral(
                   "%1: 没有打开该设备的权限。在 Linux 上用户须属于 dialout 组: "
                   "sudo usermod -aG dialout $USER, 然后重新登录 (新的登录才生效)。")
            .arg(errorString);
    if (error == QSerialPort::DeviceNotFoundError) return SystemText(ENOENT);
    // QtSerialPort reports a lock another program holds as a permission error.
    if (error == QSerialPort::PermissionError || errorString == SystemText(EBUSY))
        return QStringLiteral("%1: %2").arg(SystemText(EBUSY), HeldBy(node));
#else
    // On Windows a port another program has open is "Access is denied".
    if (error == QSerialPort::PermissionError) return QStringLiteral("%1: %2").arg(errorString, HeldBy(node));
#endif
    return errorString;
}
