// SPDX-License-Identifier: MIT
#include "echo/SentEcho.h"

#include "base/ErrorReport.h"
#include "base/Options.h"
#include "base/TerminalState.h"
#include "receive/ReceivePath.h"
#include "view/ByteView.h"

#include <QMenu>

SentEcho::SentEcho(SendPath &sends, ReceivePath &receive, ByteView &display, Options &options, QObject *parent)
    : QObject(parent), receive_(receive), display_(display), options_(options), on_(options.ShowSent()) {
    connect(&sends, &SendPath::sent, this, &SentEcho::Sent);
    connect(&display, &ByteView::menuAboutToShow, this, &SentEcho::AddEntry);
}

void SentEcho::SetOn(bool on) {
    on_ = on;
    options_.SetShowSent(on);
}

void SentEcho::AddEntry(QMenu *menu) {
    QAction *entry = menu->addAction(QStringLiteral("显示发送(&W)"));
    entry->setCheckable(true);
    entry->setChecked(on_);
    connect(entry, &QAction::triggered, this, [this](bool on) { Guarded([&] { SetOn(on); }); });
}

TextStyle SentEcho::StyleOn(const QColor &background) {
    TextStyle style;
    style.foreground = TextColour::Rgb(background.lightnessF() >= 0.5 ? 0xB85C00 : 0xFFA040);
    return style;
}

void SentEcho::Sent(QByteArrayView bytes, SendSource source) {
    // A paused display holds still; what arrives meanwhile waits in the port,
    // so a send shown now would stand before bytes that came before it.
    // A transfer's blocks and answers are no text to show.
    if (!on_ || source == SendSource::Keys || source == SendSource::Reply || source == SendSource::Transfer ||
        !Terminal.Show_On)
        return;
    // What came before the send shows before it.
    receive_.Poll();
    if (receive_.SinkTakesText()) {
        receive_.EchoToSink(bytes, StyleOn(display_.palette().color(QPalette::Base)));
        return;
    }
    const bool stream = source == SendSource::FileMode || source == SendSource::RawFile;
    receive_.Formatter().Echo(display_.Model(), reinterpret_cast<const uint8_t *>(bytes.data()),
                              std::size_t(bytes.size()), Terminal.Show_Type, receive_.AutoClearOn(),
                              receive_.Now(), StyleOn(display_.palette().color(QPalette::Base)), stream);
    display_.ContentChanged();
}
