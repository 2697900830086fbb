// SPDX-License-Identifier: MIT
#include "view/FrameClock.h"

#include <QWidget>

#include <algorithm>

FrameClock::FrameClock(QObject *window) : QObject(window) {
    timer_.setSingleShot(true);
    connect(&timer_, &QTimer::timeout, this, &FrameClock::Tick);
}

FrameClock &FrameClock::Of(QWidget *w) {
    QWidget *window = w->window();
    if (auto *clock = window->findChild<FrameClock *>(QString(), Qt::FindDirectChildrenOnly)) return *clock;
    return *new FrameClock(window);
}

void FrameClock::Request(int gapMs) {
    if (now_) return;
    const int before = gapMs_;
    gapMs_ = std::max(gapMs_, gapMs);
    const bool quiet = !last_.isValid() || last_.elapsed() >= kQuietMs;
    if (timer_.isActive() && (quiet || gapMs_ == before)) return;
    timer_.start(quiet ? 0 : std::max(1, gapMs_ - int(last_.elapsed())));
}

void FrameClock::RequestNow() {
    now_ = true;
    timer_.start(0);
}

void FrameClock::Tick() {
    now_ = false;
    last_.start();
    gapMs_ = 0;
    emit frame();
}

FrameClient::FrameClient(QWidget *w, std::function<void()> draw) : widget_(w), draw_(std::move(draw)) {}

FrameClient::~FrameClient() { QObject::disconnect(connection_); }

FrameClock &FrameClient::Clock() {
    if (!clock_ || clock_->parent() != widget_->window()) {
        QObject::disconnect(connection_);
        clock_ = &FrameClock::Of(widget_);
        connection_ = QObject::connect(clock_, &FrameClock::frame, widget_, [this] { draw_(); });
    }
    return *clock_;
}

void FrameClient::Request(int gapMs) { Clock().Request(gapMs); }

void FrameClient::RequestNow() { Clock().RequestNow(); }
