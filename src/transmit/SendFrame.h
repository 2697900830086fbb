// SPDX-License-Identifier: MIT
#pragma once

#include "base/Options.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <cstdint>
#include <optional>

// How "发送" turns the send box into bytes when "DEC" is not checked.
struct SendSettings {
    bool hex = false;
    Options::LineEnding ending = Options::LineEnding::None;
    Options::Checksum checksum = Options::Checksum::None;

    // The box's bytes exactly as they stand.
    bool Plain() const { return !hex && ending == Options::LineEnding::None && checksum == Options::Checksum::None; }
    bool operator==(const SendSettings &) const = default;
};

// The bytes of one send: the box's text (or, in hex, the bytes its digits
// name), then the checksum over them, then in text mode the line ending.
// An empty frame takes no checksum; a line ending goes out on its own.
// Nothing when hex is on and the text is not hex.
std::optional<QByteArray> ComposeFrame(QByteArrayView text, const SendSettings &s);

// The corner note of the send box, e.g. "HEX · CRC16 · CR"; empty when no option is on.
QString SendNote(const SendSettings &s);
// What a press of "发送" sends, for its tooltip; empty for plain text, which
// needs no explaining.
QString SendButtonTip(const SendSettings &s, bool decimal);

// The last frame composed, kept while the box and the settings stay the same,
// so auto-send does not parse a large hex box again on every tick.
class FrameCache {
public:
    const std::optional<QByteArray> &Frame(uint64_t revision, QByteArrayView text, const SendSettings &s);

private:
    bool valid_ = false;
    uint64_t revision_ = 0;
    SendSettings settings_;
    std::optional<QByteArray> frame_;
};
