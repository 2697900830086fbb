// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArrayView>
#include <QObject>
#include <QString>

#include <memory>
#include <vector>

// A file that takes every received byte as it came off the line. The receive
// poll hands bytes over without waiting for the disk: they go into a bounded
// buffer that a thread of the log's own writes out, appending, and syncs once
// per batch. A failure stops the log and is announced once, by failed(),
// delivered through the event loop.
class CaptureLog : public QObject {
    Q_OBJECT
public:
    // What may wait for the disk: far more than a tick brings, so only a disk
    // that stalls or cannot keep up fills it.
    static constexpr qsizetype kCapacity = 8 * 1024 * 1024;

    explicit CaptureLog(QObject *parent = nullptr);
    // Writes out what waits, for about a second at most: a file that takes
    // nothing (a pipe nobody reads, a hung mount) must not hold up quitting.
    // What is still waiting then is lost; its writer ends on its own.
    ~CaptureLog() override;

    // Opens path for appending (created if missing), then ends the log that
    // was on. A file that cannot be opened throws Failure and changes nothing.
    void Start(const QString &path);
    // Ends the log; what waits is still written, in the background.
    void Stop();

    bool Active() const { return session_ != nullptr; }
    QString Path() const;  // the file being written, empty while off

    // Hands the bytes to the log; never waits for the disk.
    void Append(QByteArrayView bytes);

signals:
    // The log stopped by itself; the message names the file and the reason.
    void failed(const QString &message);

private:
    struct Session;
    void Retire();
    void Reap();
    void Failed(uint64_t id, const QString &message);

    // Shared with each writer thread, which may outlive the log.
    std::shared_ptr<Session> session_;
    std::vector<std::shared_ptr<Session>> retired_;  // stopped, still writing out
    uint64_t nextId_ = 1;
};
