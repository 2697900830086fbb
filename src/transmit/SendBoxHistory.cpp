// SPDX-License-Identifier: MIT
#include "transmit/SendBoxHistory.h"

#include "base/Options.h"
#include "view/ByteView.h"

SendBoxHistory::SendBoxHistory(ByteView *box, Options &options, QObject *parent)
    : QObject(parent), box_(box), options_(options), history_(options.History()) {
    // The user's own edit ends a walk through the history.
    connect(box_, &ByteView::edited, this, [this] { history_.StopStepping(); });
}

void SendBoxHistory::RememberSent() {
    const std::string &text = box_->Model().Bytes();
    if (text.size() > std::size_t(SendHistory::kLongestEntry)) return history_.StopStepping();
    if (history_.Add(QByteArray::fromStdString(text))) options_.SetHistory(history_.Entries());
}

void SendBoxHistory::Step(int direction) {
    const std::optional<QByteArray> text = history_.Step(direction, QByteArray::fromStdString(box_->Model().Bytes()));
    if (text) PutIntoBox(*text);
}

void SendBoxHistory::Choose(const QByteArray &text) {
    history_.StopStepping();
    PutIntoBox(text);
}

// The text stands in the box with the caret at its end.
void SendBoxHistory::PutIntoBox(const QByteArray &text) {
    if (leaveFileMode) leaveFileMode();
    box_->SetBytes(std::string_view(text.constData(), std::size_t(text.size())));
    box_->SetCursor(box_->Model().Size());
}
