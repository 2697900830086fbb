// SPDX-License-Identifier: MIT
#include "Ser2Net.h"

#include <QTcpServer>

quint16 FreeLoopbackPort() {
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0)) qFatal("no free loopback port");
    return probe.serverPort();
}

#ifdef Q_OS_UNIX
#include <QDeadlineTimer>
#include <QFile>
#include <QStandardPaths>
#include <QTest>

Ser2Net::Ser2Net(const QByteArray &device) : device_(device) {
    if (QStandardPaths::findExecutable(QStringLiteral("ser2net")).isEmpty())
        qFatal("ser2net is not installed (scripts/setup.sh installs it)");
    if (!dir_.isValid()) qFatal("no temporary folder for ser2net");
    raw_ = FreeLoopbackPort();
    rfc2217_ = FreeLoopbackPort();
    while (rfc2217_ == raw_) rfc2217_ = FreeLoopbackPort();
    QFile config(dir_.filePath(QStringLiteral("ser2net.yaml")));
    if (!config.open(QIODevice::WriteOnly)) qFatal("cannot write ser2net's configuration");
    // "local": a pseudo-terminal has no carrier to wait for.
    const QByteArray text = "%YAML 1.1\n---\n"
                            "connection: &raw\n"
                            "  accepter: tcp,127.0.0.1," + QByteArray::number(raw_) + "\n"
                            "  connector: serialdev," + device_ + ",9600n81,local\n"
                            "  options:\n    kickolduser: true\n"
                            "connection: &rfc2217\n"
                            "  accepter: telnet(rfc2217),tcp,127.0.0.1," + QByteArray::number(rfc2217_) + "\n"
                            "  connector: serialdev," + device_ + ",9600n81,local\n"
                            "  options:\n    kickolduser: true\n";
    config.write(text);
    config.close();
    Start();
}

Ser2Net::~Ser2Net() { Stop(); }

void Ser2Net::Start() {
    // -n: stays in the foreground, ours to end; -u: no lock files in the system's folder.
    // Its notes (it finds no mDNS here) are no part of the test.
    process_.setStandardOutputFile(QProcess::nullDevice());
    process_.setStandardErrorFile(QProcess::nullDevice());
    process_.start(QStringLiteral("ser2net"), {QStringLiteral("-n"), QStringLiteral("-u"), QStringLiteral("-c"),
                                               dir_.filePath(QStringLiteral("ser2net.yaml")), QStringLiteral("-P"),
                                               dir_.filePath(QStringLiteral("ser2net.pid"))});
    if (!process_.waitForStarted(5000)) qFatal("ser2net did not start: %s", qPrintable(process_.errorString()));
    // Up once both ports are taken. Not by connecting: ser2net would open the
    // line for that connection, and a test's own could find it still closing.
    for (const quint16 port : {raw_, rfc2217_}) {
        const QDeadlineTimer deadline(10000);
        for (;;) {
            QTcpServer taken;
            if (!taken.listen(QHostAddress::LocalHost, port)) break;
            taken.close();
            if (deadline.hasExpired()) qFatal("ser2net does not listen on port %u", port);
            QTest::qWait(20);
        }
    }
}

void Ser2Net::Stop() {
    if (process_.state() == QProcess::NotRunning) return;
    process_.terminate();
    if (!process_.waitForFinished(5000)) {
        process_.kill();
        process_.waitForFinished(5000);
    }
}
#endif
