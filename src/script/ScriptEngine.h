// SPDX-License-Identifier: MIT
#pragma once

#include "base/Options.h"

#include <QByteArray>
#include <QDateTime>
#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>
#include <span>

struct lua_State;
class SendPath;
class TMSComm;
class TextCodec;

// serial.set{...}: each field given, as the port column's lists name it.
struct LineRequest {
    QByteArray baud, parity, dataBits, stopBits;  // empty: left as it is
    std::optional<Options::Flow> flow;
};

// Runs one Lua script at a time against the line. The script runs in a
// coroutine: a wait (expect, read, sleep, a send held while another part has
// the line) yields to the event loop, and a count hook hands the event loop a
// turn every few milliseconds of pure computing, so the window never freezes
// and Stop() ends any script at once. Every byte the receive path takes from
// the start is fed here, kept until the script reads it or flushes it.
class ScriptEngine : public QObject {
    Q_OBJECT
public:
    enum class End { Finished, Stopped, Failed };
    // What a run may allocate; past it the script ends with that reason.
    static constexpr std::size_t kMemoryLimit = std::size_t(256) << 20;
    // How long the script computes before the event loop has its turn.
    static constexpr int kSliceMs = 10;
    // How often a held send looks again, and how much of what was sent
    // before may still wait in the port when the next goes.
    static constexpr int kBusyPollMs = 5;
    static constexpr qint64 kQueuedBytes = 4096;
    // What arrived and was not read is kept up to this much, the oldest dropped.
    static constexpr qsizetype kUnreadBytes = 16 << 20;
    static constexpr int kDefaultTimeoutMs = 1000;

    ScriptEngine(SendPath &path, TMSComm &port, QObject *parent = nullptr);
    ~ScriptEngine() override;

    // Another part holds the line (a file going out, a transfer): sends wait.
    std::function<bool()> lineHeld;
    // Applies serial.set's fields as the port column would; the refusal in
    // the user's words, empty when the line took them.
    std::function<QString(const LineRequest &)> setLine;
    // One sample of plot(v1, v2, ...).
    std::function<void(std::span<const double>)> plot;
    // The encoding regular expressions read what arrives in.
    std::function<const TextCodec &()> codec;

    // Starts source, named name in messages ("check.lua:3: ..."); false when
    // a script runs already.
    bool Start(const QByteArray &source, const QString &name);
    // Ends the running script (ended() with Stopped and why).
    void Stop(const QString &why = QString());
    bool Running() const { return run_ != nullptr; }
    // The script waits for bytes (expect, read, read_line).
    bool AwaitsBytes() const;
    QString Name() const;
    // Bytes the receive path took off the port.
    void Feed(const QByteArray &bytes);
    // What the run's Lua state holds now; 0 when none runs.
    std::size_t MemoryUsed() const;

signals:
    void started(const QString &name, const QDateTime &at);
    void printed(const QString &text);
    // message: the error with its line, or why it was stopped; empty when finished.
    void ended(ScriptEngine::End how, const QString &message, qint64 elapsedMs);

private:
    struct Run;
    friend struct ScriptCalls;
    void Resume(int nargs);
    void Finish(End how, const QString &message);
    void TimedOut();
    void CheckWait();
    // What the wait has found, pushed on L: its count, 0 when nothing yet.
    int PushFound(lua_State *L, bool timedOut);
    void ArmTimeout(int ms);

    SendPath &path_;
    TMSComm &port_;
    std::unique_ptr<Run> run_;
    QTimer timer_;   // a sleep's end, a wait's timeout, a held send's next look
    QTimer resume_;  // the next slice after the event loop's turn
    QTimer wake_;    // bytes came for a wait: it looks once the receive path is done
};
