// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>

class QWidget;

// Shows a window of the program's own (the command list, the scripts): the
// first time where geometry (saved when it last closed) puts it, or, with
// none, beside the main window on its screen; then raised and active.
// placed is the window's own note that the first time has been.
void ShowOwnWindow(QWidget &window, const QWidget *main, const QByteArray &geometry, bool &placed);
