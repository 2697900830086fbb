// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#ifdef Q_OS_UNIX
#include <sys/types.h>

#include <atomic>
#include <thread>

// A program (lrzsz's sx, rx, sb, rb) at the far end of a line: its standard
// input and output are joined to the line's master end by a relay of its own
// thread, which can pace the bytes as a real line of a given rate would, and
// spoil one now and then as a noisy one does.
class FarProgram {
public:
    // Bytes a second each way; 0 for as fast as the pseudo-terminal goes.
    qint64 bytesPerSecond = 0;
    // About one byte in spoilEvery of what goes to the program
    // (spoilToProgram) or comes from it has a bit flipped; 0 for none. Only
    // pieces of 16 bytes or more are spoiled, so answers and ends are never lost.
    qint64 spoilEvery = 0;
    bool spoilToProgram = true;
    // What the program reads first, as if it had waited on the line before
    // the program started (a receiver's asks that went unheard).
    QByteArray leadIn;
    // What the program's end of the relay holds, as a serial driver's few KiB
    // do; 0 for the system's socket buffers (a couple of hundred KiB), which
    // a streaming sender fills far ahead of the line.
    int bufferBytes = 0;

    FarProgram() = default;
    ~FarProgram();
    FarProgram(const FarProgram &) = delete;
    FarProgram &operator=(const FarProgram &) = delete;

    // Starts argv in folder with line (a PtyLine's master) as its far end.
    // False, and why in Error(), when it cannot (the program not installed).
    bool Start(int line, const QStringList &argv, const QString &folder);
    // Waits up to ms for its end; its exit status, or -1 while it runs.
    int Wait(int ms);
    bool Running();
    void Kill();
    QString Error() const { return error_; }
    // What it wrote to its standard error.
    QByteArray Log() const;
    // CPU seconds it has used, once it ended.
    double CpuSeconds() const { return cpu_; }
    qint64 Spoiled() const { return spoiled_; }

private:
    void Relay();
    void Stop();

    int line_ = -1;
    int socket_ = -1;
    int stopPipe_[2] = {-1, -1};
    pid_t pid_ = -1;
    int status_ = -1;
    double cpu_ = 0;
    QString error_;
    QString log_;
    std::thread relay_;
    std::atomic<qint64> spoiled_{0};
};
#endif
