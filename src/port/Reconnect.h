// SPDX-License-Identifier: MIT
#pragma once

#include "port/PortNames.h"

#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QString>

class QFileSystemWatcher;
class QTcpSocket;
class QTimer;

// A serial node the system lists, with the USB serial number of its adapter.
struct SerialNode {
    QString location;      // "/dev/ttyUSB0"
    QString serialNumber;  // empty when the adapter has none
};

// The nodes QSerialPortInfo lists now.
QList<SerialNode> SerialNodes();
// The serial number of the adapter behind path (a node or a link to one).
QString SerialNumberOf(const QString &path, const QList<SerialNode> &nodes);
// Where an adapter with this serial number is listed now, other than at
// `except` (compared as resolved nodes); empty when nowhere.
QString NodeWithSerialNumber(const QString &serialNumber, const QString &except, const QList<SerialNode> &nodes);

// Waits, asleep, for the device of a lost port to come back: at the path it
// was opened by, or with the same USB serial number under another name. Only
// file-system notifications wake it; nothing runs while nothing happens.
class DeviceWait : public QObject {
    Q_OBJECT
public:
    explicit DeviceWait(QObject *parent = nullptr);

    // Notes what the open port's device is, while it is there to be asked.
    void Remember(const PortDevice &device);
    // Starts waiting for the device last remembered, which has gone away.
    void Start();
    // Ends the wait; no Back() follows.
    void Stop();
    bool Waiting() const { return watcher_ != nullptr || probe_ != nullptr; }

signals:
    // The device is there again, at path; the wait is already over.
    void Back(const QString &path);

private:
    struct NodeId {
        quint64 device = 0, inode = 0;
        qint64 changedNs = 0;  // a node made again at the same place differs here
        bool operator==(const NodeId &) const = default;
    };
    static NodeId IdOf(const QString &path);
    void Look();
    void WatchFolders();
    QString Returned();
    void Probe();
    void EndTry();

    // A network port comes back when its server accepts again: tried at an
    // interval that grows to kProbeMaxMs.
    static constexpr int kProbeFirstMs = 250, kProbeMaxMs = 5000;

    QString path_;          // as the port named it (a link stays a link)
    QString node_;          // the node it led to
    QString serialNumber_;  // of its USB adapter, if any
    NodeId id_;             // the node as it was while open
    bool gone_ = false;     // seen missing since the wait began
    QFileSystemWatcher *watcher_ = nullptr;
    QTimer *probe_ = nullptr;          // a network port's next try
    QTcpSocket *trying_ = nullptr;
    int nextMs_ = kProbeFirstMs;       // from one try to the next
    QElapsedTimer sinceBack_;          // since a try last found the server back
    QString host_;
    quint16 port_ = 0;
};
