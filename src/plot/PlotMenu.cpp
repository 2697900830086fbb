// SPDX-License-Identifier: MIT
#include "plot/PlotMenu.h"

#include "base/ErrorReport.h"
#include "plot/PlotWindow.h"
#include "view/ByteView.h"

#include <QCoreApplication>
#include <QMenu>

PlotMenu::PlotMenu(ByteView &display, Options &options, QObject *parent)
    : QObject(parent), display_(display), options_(options) {
    connect(&display_, &ByteView::menuAboutToShow, this, &PlotMenu::AddEntries);
    // Closed, not just destroyed, as the program quits: its place is remembered.
    connect(qApp, &QCoreApplication::aboutToQuit, this, [this] {
        if (window_) window_->close();
    });
}

PlotMenu::~PlotMenu() { delete window_.data(); }

void PlotMenu::AddEntries(QMenu *menu) {
    menu->addSeparator();
    connect(menu->addAction(QStringLiteral("波形图(&G)...")), &QAction::triggered, this,
            [this] { Guarded([&] { Open(); }); });
}

void PlotMenu::Open() {
    // A window of its own, not the main window's child: it neither stays above it nor goes with its layout.
    if (!window_) window_ = new PlotWindow(options_, [view = &display_]() -> const TextCodec & { return view->Codec(); });
    window_->show();
    window_->raise();
    window_->activateWindow();
}

PlotWindow *PlotMenu::Window() const { return window_.data(); }

// Closed, it is deleted a moment later; from the close on it reads nothing.
bool PlotMenu::IsOpen() const { return window_ && window_->isVisible(); }

void PlotMenu::Feed(const QByteArray &bytes, qint64 steadyNs) {
    if (IsOpen()) window_->Feed(bytes, steadyNs);
}

void PlotMenu::AddSample(std::span<const double> values, qint64 steadyNs) {
    if (IsOpen()) window_->AddSample(values, steadyNs);
}
