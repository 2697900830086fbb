// SPDX-License-Identifier: MIT
#include "receive/DisplayFormat.h"

#include "app/GbkText.h"
#include "app/TerminalState.h"
#include "app/DisplayModel.h"

#include <QString>

ReceiveFormatter::ReceiveFormatter()
    : notice_(Gbk::Instance().Encode(QStringLiteral("Serovik提醒您,数据太长,自动清空!")).toStdString()) {
    for (int b = 0; b < 256; ++b) {
        FormatHex(uint8_t(b), hex_[b]);
        FormatDec(uint8_t(b), dec_[b]);
    }
}

void ReceiveFormatter::FormatHex(uint8_t b, char out[4]) {
    static const char digits[] = "0123456789ABCDEF";
    out[0] = digits[b >> 4];
    out[1] = digits[b & 15];
    out[2] = out[3] = ' ';
}

void ReceiveFormatter::FormatDec(uint8_t b, char out[5]) {
    out[0] = char('0' + b / 100);
    out[1] = char('0' + b / 10 % 10);
    out[2] = char('0' + b % 10);
    out[3] = out[4] = ' ';
}

void ReceiveFormatter::ApplyLimits(DisplayModel &display, bool autoClear) const {
    if (autoClear && display.LineCount() > kAutoClearRows) display.Clear();
    if (display.LineCount() > kNoticeRows) display.Assign(notice_);
}

void ReceiveFormatter::FlushLead(DisplayModel &display, bool autoClear) {
    if (!lead_) return;
    display.AppendByte(*lead_);
    lead_.reset();
    ApplyLimits(display, autoClear);
}

void ReceiveFormatter::Feed(DisplayModel &display, const uint8_t *bytes, std::size_t n, uint8_t showType,
                            bool autoClear) {
    for (std::size_t i = 0; i < n; ++i) {
        const uint8_t b = bytes[i];
        if (lead_) {
            // The second byte of a pair, whatever it is; 0x00 leaves the lead alone.
            const char pair[2] = {char(*lead_), char(b)};
            display.Append(pair, b == 0 ? 1 : 2);
            lead_.reset();
        } else if (showType == SHOW_HEX) {
            display.Append(hex_[b], 4);
        } else if (showType == SHOW_DEC) {
            display.Append(dec_[b], 5);
        } else if (b == '\n') {
            display.Append("\r\n", 2);
        } else if (b == 0) {
            // appends nothing
        } else if (b <= 0x80) {
            display.AppendByte(b);
        } else {
            lead_ = b;
            continue;  // the limits follow the pair
        }
        ApplyLimits(display, autoClear);
    }
}
