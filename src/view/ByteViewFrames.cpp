// SPDX-License-Identifier: MIT
// Frame pacing: when the view catches up with the model, and what it repaints.
#include "view/ByteView.h"

#include <QScrollBar>

#include <cmath>

namespace {

// The window's frames (FrameClock) show the first change after a quiet spell
// at once, and the changes that keep coming further apart. Where each frame
// brings more new rows than fit in sight (a screenful a frame, far too fast to
// read), further still: such a frame costs a screenful whatever it shows, and
// the rows that scroll past between two frames are never drawn.
constexpr int kFloodFrameMs = 66;
// A frame this soon after the last one is still part of a stream.
constexpr int kStreamGapMs = kFloodFrameMs + 16;

}  // namespace

void ByteView::ContentChanged() {
    KeepCaretInContent();
    frames_.Request(flood_ ? kFloodFrameMs : FrameClock::kStreamingMs);
}

void ByteView::ContentChangedNow() {
    KeepCaretInContent();
    frames_.RequestNow();
}

void ByteView::SyncNow() { Frame(); }

void ByteView::Frame() {
    if (beforeFrame_) beforeFrame_();
    if (model_.Revision() == shownRevision_) return;
    shownRevision_ = model_.Revision();
    const bool streaming = lastFrame_.isValid() && lastFrame_.elapsed() < kStreamGapMs;
    lastFrame_.start();
    KeepCaretInContent();
    if (model_.Generation() != drawnGeneration_) {
        drawnGeneration_ = model_.Generation();
        // Cleared (auto-clear) while streaming: the rows cleared away were new too.
        flood_ = model_.RowCount() >= VisibleRows() || streaming;
        drawnRows_ = model_.RowCount();
        SyncScrollBar();
        viewport()->update();
        return;
    }
    // Only appended to: the rows drawn stay drawn (scrolled along with the
    // bar), bar the last few, which an append may have rewrapped.
    const int changed = std::max(0, drawnRows_ - DisplayModel::kUnsettledRows);
    flood_ = model_.RowCount() - drawnRows_ >= VisibleRows();
    drawnRows_ = model_.RowCount();
    SyncScrollBar();
    const int top = (changed - TopRow()) * lineHeight_;
    if (top < viewport()->height())
        viewport()->update(QRect(0, std::max(0, top), viewport()->width(), viewport()->height()));
}

int ByteView::VisibleRows() const { return std::max(1, viewport()->height() / lineHeight_); }

int ByteView::TopRow() const { return verticalScrollBar()->value(); }

void ByteView::SyncScrollBar() {
    syncing_ = true;
    QScrollBar *bar = verticalScrollBar();
    const int max = std::max(0, model_.RowCount() - VisibleRows());
    bar->setRange(0, max);
    bar->setPageStep(VisibleRows());
    bar->setSingleStep(1);
    if (follow_ && !held_) bar->setValue(max);
    syncing_ = false;
}

void ByteView::HoldScroll(bool hold) {
    held_ = hold;
    SyncScrollBar();
}

void ByteView::ReserveBottom(int pixels) {
    if (viewportMargins().bottom() == pixels) return;
    setViewportMargins(0, 0, 0, pixels);
    SyncScrollBar();
    viewport()->update();
}

void ByteView::scrollContentsBy(int, int dy) {
    if (!syncing_) {
        const QScrollBar *bar = verticalScrollBar();
        follow_ = bar->value() == bar->maximum();
    }
    // Move what is drawn; Qt repaints only the strip uncovered. Rows that
    // changed since are repainted by the frame that follows every change.
    if (std::abs(dy) < VisibleRows()) viewport()->scroll(0, dy * lineHeight_);
    else viewport()->update();
}

void ByteView::resizeEvent(QResizeEvent *e) {
    QAbstractScrollArea::resizeEvent(e);
    model_.SetWrapWidth(std::max(1, viewport()->width() - 2 * kMargin));
    shownRevision_ = ~uint64_t(0);
    Frame();
    NoteGrid();
}
