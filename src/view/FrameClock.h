// SPDX-License-Identifier: MIT
#pragma once

#include <functional>

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QTimer>

class QWidget;

// The frames of one window. What keeps changing in it while bytes stream (the
// display, the counters' captions) is drawn at the same frames: each drawn on
// a timer of its own would cost a wake-up and a flush of the window apiece.
class FrameClock : public QObject {
    Q_OBJECT
public:
    // While changes keep coming, frames are at least this far apart.
    static constexpr int kStreamingMs = 40;
    // A frame after this long without one comes at once: the first change
    // after a quiet spell shows without waiting.
    static constexpr int kQuietMs = 32;

    // The clock of w's window, made on first use.
    static FrameClock &Of(QWidget *w);

    // Asks for a frame: at once after a quiet spell, else gapMs after the last
    // one (the largest gap asked for since it).
    void Request(int gapMs = kStreamingMs);
    // Asks for a frame at the next turn of the loop whatever the gap: a
    // change the user waits on (the echo of a key typed).
    void RequestNow();

signals:
    // Each client draws what it has changed since the last frame.
    void frame();

private:
    explicit FrameClock(QObject *window);
    void Tick();

    QTimer timer_;
    QElapsedTimer last_;  // since the last frame
    int gapMs_ = 0;       // the largest gap asked for since the last frame
    bool now_ = false;    // a frame at once was asked for
};

// A widget's part in the frames of its window: follows the widget to another
// window, should it move.
class FrameClient {
public:
    // draw runs at every frame of the window, asked for by this client or another.
    FrameClient(QWidget *w, std::function<void()> draw);
    ~FrameClient();
    FrameClient(const FrameClient &) = delete;
    FrameClient &operator=(const FrameClient &) = delete;

    void Request(int gapMs = FrameClock::kStreamingMs);
    void RequestNow();

private:
    FrameClock &Clock();
    QWidget *widget_;
    std::function<void()> draw_;
    QPointer<FrameClock> clock_;
    QMetaObject::Connection connection_;
};
