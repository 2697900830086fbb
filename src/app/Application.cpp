// SPDX-License-Identifier: MIT
#include "app/Application.h"

#include "app/ErrorReport.h"

TApplication::TApplication(int &argc, char **argv) : QApplication(argc, argv) {
    setApplicationName(QStringLiteral("Serovik"));
}

// An event whose failure was reported is done with: reporting true keeps Qt
// from passing it on as if nobody had seen it.
bool TApplication::notify(QObject *receiver, QEvent *event) {
    bool handled = true;
    Guarded([&] { handled = QApplication::notify(receiver, event); });
    return handled;
}
