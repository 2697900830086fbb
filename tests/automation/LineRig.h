// SPDX-License-Identifier: MIT
// The engines on a real line, wired as the window would wire them: what the
// receive path takes goes to the rules and the sequence, what they send goes
// out through the send path. The far end is the test's.
#pragma once

#include "CleanStart.h"
#include "PtyLine.h"
#include "base/TerminalState.h"
#include "automation/ReplyRules.h"
#include "automation/SequenceRunner.h"
#include "port/TMSComm.h"
#include "receive/ReceivePath.h"
#include "transmit/SendPath.h"
#include "view/ByteView.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QTest>
#include <QTimer>

#include <memory>

struct LineRig {
    PtyLine line;
    TMSComm port;
    QTimer poll;
    ByteView display;
    std::unique_ptr<ReceivePath> receive;
    SendPath sends{&port};
    ReplyRules rules;
    SequenceRunner runner;
    qint64 taken = 0;  // bytes the receive path took off the port
    QByteArray far;    // what the far end has read so far

    LineRig() {
        CleanStart();
        line.Attach(1);
        port.SetRThreshold(1);
        port.SetPortOpen(true);
        poll.setSingleShot(true);
        receive = std::make_unique<ReceivePath>(port, poll, display);
        QObject::connect(&poll, &QTimer::timeout, receive.get(), &ReceivePath::Poll);
        QObject::connect(&port, &TMSComm::OnComm, receive.get(), &ReceivePath::Schedule);
        receive->Listen([this](const QByteArray &bytes, TakenAt at) {
            taken += bytes.size();
            rules.Feed(bytes, at);
            runner.Feed(bytes, at);
        });
        rules.send = [this](const QByteArray &bytes) { sends.Send(bytes, SendSource::AutoReply); };
        rules.queued = [this] { return sends.Queued(); };
        rules.frameGapMs = [this] {
            return FrameGapFor(Terminal.Show_Type, receive->Formatter().FrameGapMs(), receive->Formatter().Stamps());
        };
        runner.send = [this](const QByteArray &bytes) { sends.Send(bytes, SendSource::Sequence); };
        runner.queued = [this] { return sends.Queued(); };
    }

    // HEX shown in frames cut by a gap of ms.
    void Frames(int ms) {
        Terminal.Show_Type = SHOW_HEX;
        receive->Formatter().SetFrameGapMs(ms);
    }

    // The far end writes, then waits until the receive path has taken it.
    bool Arrive(QByteArrayView bytes) {
        const qint64 want = taken + bytes.size();
        line.Send(bytes);
        return Until([&] { return taken >= want; });
    }

    // Reads what the program wrote until done() holds.
    template <class Done>
    bool Until(Done done, int timeoutMs = 10000) {
        const QDeadlineTimer deadline(timeoutMs);
        while (!done()) {
            if (deadline.hasExpired()) return false;
            far += line.Received(1);
        }
        return true;
    }
    // What the program writes within ms more, on top of what it wrote before.
    QByteArray FarAfter(int ms) {
        QElapsedTimer t;
        t.start();
        Until([&] { return t.elapsed() >= ms; });
        return far;
    }
};
