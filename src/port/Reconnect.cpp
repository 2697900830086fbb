// SPDX-License-Identifier: MIT
#include "port/Reconnect.h"

#include "port/NetLine.h"
#include "port/PortUrl.h"

#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QSerialPortInfo>
#include <QSet>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

QString Resolved(const QString &path) {
    const QString canonical = QFileInfo(path).canonicalFilePath();
    return canonical.isEmpty() ? path : canonical;
}

// The folder to watch for path: its own, or the nearest one that exists now
// (udev removes /dev/serial/by-id with the last adapter).
QString WatchableFolder(const QString &path) {
    QString folder = QFileInfo(path).absolutePath();
    while (!QFileInfo(folder).isDir()) {
        const QString up = QFileInfo(folder).absolutePath();
        if (up == folder) return {};
        folder = up;
    }
    return folder;
}

// A node just made by the kernel may not carry its group and mode yet: udev
// sets them a moment later.
bool Usable(const QString &path) {
#ifdef Q_OS_UNIX
    return ::access(QFile::encodeName(path).constData(), R_OK | W_OK) == 0;
#else
    return QFileInfo::exists(path);
#endif
}

}  // namespace

QList<SerialNode> SerialNodes() {
    QList<SerialNode> out;
    const QList<QSerialPortInfo> infos = QSerialPortInfo::availablePorts();
    for (const QSerialPortInfo &info : infos) out.append({info.systemLocation(), info.serialNumber()});
    return out;
}

QString SerialNumberOf(const QString &path, const QList<SerialNode> &nodes) {
    const QString node = Resolved(path);
    for (const SerialNode &n : nodes)
        if (Resolved(n.location) == node) return n.serialNumber;
    return {};
}

QString NodeWithSerialNumber(const QString &serialNumber, const QString &except, const QList<SerialNode> &nodes) {
    if (serialNumber.isEmpty()) return {};
    const QString skip = Resolved(except);
    for (const SerialNode &n : nodes)
        if (n.serialNumber == serialNumber && Resolved(n.location) != skip) return n.location;
    return {};
}

DeviceWait::DeviceWait(QObject *parent) : QObject(parent) {}

DeviceWait::NodeId DeviceWait::IdOf(const QString &path) {
#ifdef Q_OS_LINUX
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) == 0)
        return {quint64(st.st_dev), quint64(st.st_ino), qint64(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec};
#else
    Q_UNUSED(path);  // elsewhere only a node seen missing and made again counts
#endif
    return {};
}

void DeviceWait::Remember(const PortDevice &device) {
    // A pseudo-terminal's number names no device: the next one made under it
    // belongs to whoever asked for it (another program's terminal), so only
    // a link to one (as socat or a test makes) is waited for.
    host_.clear();
    if (LooksLikePortUrl(device.path)) {
        // Only a connection made to a server can drop and come back.
        const std::optional<PortUrl> url = ParsePortUrl(device.path);
        path_ = url && (url->kind == PortUrl::Kind::Tcp || url->kind == PortUrl::Kind::Rfc2217) ? device.path : QString();
        if (!path_.isEmpty()) {
            host_ = url->host;
            port_ = url->port;
        }
        return;
    }
    const bool ptyNumber = QFileInfo(device.path).absoluteFilePath().startsWith(QLatin1String("/dev/pts/"));
    if (device.loopback || device.path.isEmpty() || ptyNumber) {
        path_.clear();
        return;
    }
    path_ = device.path;
    node_ = Resolved(path_);
    id_ = IdOf(path_);
    // Pseudo-terminals are never listed and have no adapter to ask about.
    serialNumber_ = node_.startsWith(QLatin1String("/dev/pts/")) ? QString() : SerialNumberOf(path_, SerialNodes());
}

void DeviceWait::Start() {
    Stop();
    if (!host_.isEmpty()) {
        // A connection that did not last since the last try goes on with
        // the tries' intervals as they were.
        if (!sinceBack_.isValid() || sinceBack_.hasExpired(kProbeMaxMs)) nextMs_ = kProbeFirstMs;
        probe_ = new QTimer(this);
        probe_->setSingleShot(true);
        connect(probe_, &QTimer::timeout, this, &DeviceWait::Probe);
        probe_->start(nextMs_);
        return;
    }
#ifdef Q_OS_UNIX
    if (path_.isEmpty()) return;
    gone_ = false;
    watcher_ = new QFileSystemWatcher(this);
    connect(watcher_, &QFileSystemWatcher::directoryChanged, this, &DeviceWait::Look);
    connect(watcher_, &QFileSystemWatcher::fileChanged, this, &DeviceWait::Look);
    WatchFolders();
    // It may be back already, before the watch began; look once the loss has
    // been reported, not from inside the report.
    QTimer::singleShot(0, watcher_, [this] { Look(); });
#endif
}

void DeviceWait::Stop() {
    if (probe_) {
        probe_->deleteLater();
        probe_ = nullptr;
    }
    EndTry();
    if (!watcher_) return;
    watcher_->disconnect(this);
    // Stop may be asked from inside the watcher's own signal.
    watcher_->deleteLater();
    watcher_ = nullptr;
}

void DeviceWait::WatchFolders() {
    QSet<QString> wanted;
    if (const QString f = WatchableFolder(path_); !f.isEmpty()) wanted.insert(f);
    if (!serialNumber_.isEmpty()) {
        // The same adapter under another name appears beside the node it had;
        // but udev records its serial number last, after the node's mode and
        // links, so the news that it is known comes from udev's own records.
        if (const QString f = WatchableFolder(node_); !f.isEmpty()) wanted.insert(f);
        if (const QString udev = QStringLiteral("/run/udev/data"); QFileInfo(udev).isDir()) wanted.insert(udev);
    }
    const QStringList watched = watcher_->directories();
    for (const QString &f : watched)
        if (!wanted.contains(f)) watcher_->removePath(f);
    for (const QString &f : std::as_const(wanted))
        if (!watched.contains(f)) watcher_->addPath(f);
}

// Where the device is usable again, or empty while it is not.
QString DeviceWait::Returned() {
    if (QFileInfo::exists(path_)) {
        // The node that went dead may linger a moment after the loss; only a
        // node made again counts.
        if (gone_ || IdOf(path_) != id_) {
            if (Usable(path_)) return path_;
            // Wait for udev to set its mode and group (an attribute change).
            if (!watcher_->files().contains(path_)) watcher_->addPath(path_);
        }
    } else {
        gone_ = true;
    }
    if (serialNumber_.isEmpty()) return {};
    const QString moved = NodeWithSerialNumber(serialNumber_, path_, SerialNodes());
    if (moved.isEmpty()) return {};
    if (Usable(moved)) return moved;
    if (!watcher_->files().contains(moved)) watcher_->addPath(moved);
    return {};
}

void DeviceWait::Look() {
    if (!watcher_) return;
    WatchFolders();
    const QString here = Returned();
    if (here.isEmpty()) return;
    Stop();
    emit Back(here);
}

void DeviceWait::EndTry() {
    if (!trying_) return;
    trying_->disconnect(this);
    trying_->abort();
    trying_->deleteLater();
    trying_ = nullptr;
}

// One try to reach the server; it is closed at once, and the port then opens
// on a connection of its own. The next try is counted from this one's start,
// and a try still under way then is given up.
void DeviceWait::Probe() {
    if (!probe_) return;
    EndTry();
    nextMs_ = std::min(nextMs_ * 2, kProbeMaxMs);
    probe_->start(nextMs_);
    trying_ = new QTcpSocket(this);
    connect(trying_, &QTcpSocket::connected, this, [this, socket = trying_] {
        // A server that accepts and hangs up at once is not back.
        QTimer::singleShot(NetLine::kLastsMs, socket, [this, socket] {
            if (trying_ != socket) return;
            Stop();
            sinceBack_.start();
            emit Back(path_);
        });
    });
    connect(trying_, &QTcpSocket::errorOccurred, this, &DeviceWait::EndTry);
    connect(trying_, &QTcpSocket::disconnected, this, &DeviceWait::EndTry);
    trying_->connectToHost(host_, port_);
}
