// SPDX-License-Identifier: MIT
// What a terminal's screen needs of the view: a grid of cells.
#include "view/ByteView.h"

#include <QScrollBar>

void ByteView::SetCellGrid(const QFont &monospace, std::function<int(char32_t)> columns) {
    grid_ = CellGrid{monospace, std::move(columns)};
    ApplyFont();
}

void ByteView::ClearCellGrid() {
    if (!grid_) return;
    grid_.reset();
    ApplyFont();
}

QSize ByteView::GridSize() const {
    if (!grid_) return {};
    // The far end would redraw its screen each time the bar comes or goes,
    // or a find bar opens over the bottom rows.
    int width = viewport()->width();
    const QScrollBar *bar = verticalScrollBar();
    if (!bar->isVisibleTo(this)) width -= bar->sizeHint().width();
    const int height = viewport()->height() + viewportMargins().bottom();
    return {std::max(1, (width - 2 * kMargin) / grid_->cell), std::max(1, height / lineHeight_)};
}

void ByteView::NoteGrid() {
    const QSize size = GridSize();
    if (size == notedGrid_) return;
    notedGrid_ = size;
    if (!size.isEmpty()) emit gridResized(size.height(), size.width());
}
