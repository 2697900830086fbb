// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#ifdef Q_OS_UNIX
// Debian's ser2net serving a pseudo-terminal on loopback ports, started and
// ended by the test: raw TCP on RawPort(), Telnet with RFC 2217 on Rfc2217Port().
class Ser2Net {
public:
    explicit Ser2Net(const QByteArray &device);
    ~Ser2Net();
    Ser2Net(const Ser2Net &) = delete;
    Ser2Net &operator=(const Ser2Net &) = delete;

    quint16 RawPort() const { return raw_; }
    quint16 Rfc2217Port() const { return rfc2217_; }
    QString RawUrl() const { return QStringLiteral("tcp://127.0.0.1:%1").arg(raw_); }
    QString Rfc2217Url() const { return QStringLiteral("rfc2217://127.0.0.1:%1").arg(rfc2217_); }

    // Ends the server (its connections drop) and starts it again on the same ports.
    void Stop();
    void Start();

private:
    QByteArray device_;
    QTemporaryDir dir_;
    quint16 raw_ = 0, rfc2217_ = 0;
    QProcess process_;
};
#endif

// A loopback port no one listens on now.
quint16 FreeLoopbackPort();
