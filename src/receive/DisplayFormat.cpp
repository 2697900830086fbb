// SPDX-License-Identifier: MIT
#include "receive/DisplayFormat.h"

#include "app/TerminalState.h"
#include "app/DisplayModel.h"

#include <QString>

namespace {

const QString kNotice = QStringLiteral("Serovik提醒您,数据太长,自动清空!");

}  // namespace

ReceiveFormatter::ReceiveFormatter() : notice_(GbkCodec().FromText(kNotice).toStdString()) {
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

const std::string &ReceiveFormatter::Notice(const TextCodec &codec) const {
    if (&codec == &GbkCodec()) return notice_;
    if (noticeCodec_ != &codec) {
        noticeInCodec_ = codec.FromText(kNotice).toStdString();
        noticeCodec_ = &codec;
    }
    return noticeInCodec_;
}

void ReceiveFormatter::ApplyLimits(DisplayModel &display, bool autoClear) const {
    if (autoClear && display.LineCount() > kAutoClearRows) display.Clear();
    if (display.LineCount() > kNoticeRows) display.Assign(Notice(display.Codec()));
}

void ReceiveFormatter::FlushLead(DisplayModel &display, bool autoClear) {
    if (!held_) return;
    display.Append(reinterpret_cast<const char *>(lead_), std::size_t(held_));
    held_ = 0;
    ApplyLimits(display, autoClear);
}

void ReceiveFormatter::Feed(DisplayModel &display, const uint8_t *bytes, std::size_t n, uint8_t showType,
                            bool autoClear) {
    const TextCodec &codec = display.Codec();
    for (std::size_t i = 0; i < n; ++i) {
        const uint8_t b = bytes[i];
        if (held_) {
            if (b != 0 && codec.Continues(lead_, std::size_t(held_), b)) {
                lead_[held_++] = b;
                if (held_ < need_) continue;
                display.Append(reinterpret_cast<const char *>(lead_), std::size_t(held_));
                held_ = 0;
                ApplyLimits(display, autoClear);
                continue;
            }
            // 0x00 leaves the held bytes alone; any other byte that breaks
            // the character is then taken on its own.
            display.Append(reinterpret_cast<const char *>(lead_), std::size_t(held_));
            held_ = 0;
            ApplyLimits(display, autoClear);
            if (b == 0) continue;
        }
        if (showType == SHOW_HEX) {
            display.Append(hex_[b], 4);
        } else if (showType == SHOW_DEC) {
            display.Append(dec_[b], 5);
        } else if (b == '\n') {
            display.Append("\r\n", 2);
        } else if (b == 0) {
            // appends nothing
        } else if (b < 0x80 || (need_ = codec.Length(b)) == 1) {
            display.AppendByte(b);
        } else {
            lead_[0] = b;
            held_ = 1;
            continue;  // the limits follow the character
        }
        ApplyLimits(display, autoClear);
    }
}
