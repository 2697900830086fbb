// SPDX-License-Identifier: MIT
#include "app/Application.h"

#include "app/ErrorReport.h"

TApplication::TApplication(int &argc, char **argv) : QApplication(argc, argv) {
    setApplicationName(QStringLiteral("Serovik"));
}

bool TApplication::notify(QObject *receiver, QEvent *event) {
    bool handled = false;
    Guarded([&] { handled = QApplication::notify(receiver, event); });
    return handled;
}
