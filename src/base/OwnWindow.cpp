// SPDX-License-Identifier: MIT
#include "base/OwnWindow.h"

#include <QScreen>
#include <QWidget>

#include <algorithm>

// Places a window on its first showing only, from the saved geometry or, when that is empty or
// refused, beside main.
void ShowOwnWindow(QWidget &window, const QWidget *main, const QByteArray &geometry, bool &placed) {
    if (!placed) {
        placed = true;
        if ((geometry.isEmpty() || !window.restoreGeometry(geometry)) && main) {
            const QRect frame = main->frameGeometry();
            QPoint at(frame.right() + 8, frame.top());
            if (const QScreen *screen = main->screen()) {
                const QRect room = screen->availableGeometry();
                // With room.right() at 1919, a window 400 wide moves back to x 1519; one wider
                // than the room starts at its left edge.
                if (at.x() + window.width() > room.right()) at.setX(std::max(room.left(), room.right() - window.width()));
            }
            window.move(at);
        }
    }
    window.show();
    window.raise();
    window.activateWindow();
}
