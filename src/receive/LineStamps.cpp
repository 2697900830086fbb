// SPDX-License-Identifier: MIT
#include "receive/LineStamps.h"

#include "base/TerminalState.h"

#include <QDateTime>

void LineStamper::Format(qint64 wallMs, char out[kSize]) {
    const qint64 minute = wallMs >= 0 ? wallMs / 60000 : (wallMs - 59999) / 60000;
    if (minute != minute_) {
        minute_ = minute;
        offsetMs_ = qint64(QDateTime::fromMSecsSinceEpoch(minute * 60000).offsetFromUtc()) * 1000;
    }
    constexpr qint64 kDayMs = 86'400'000;
    qint64 ms = (wallMs + offsetMs_) % kDayMs;
    if (ms < 0) ms += kDayMs;
    const auto put2 = [](char *p, qint64 v) {
        p[0] = char('0' + v / 10);
        p[1] = char('0' + v % 10);
    };
    out[0] = '[';
    put2(out + 1, ms / 3'600'000);
    out[3] = ':';
    put2(out + 4, ms / 60'000 % 60);
    out[6] = ':';
    put2(out + 7, ms / 1000 % 60);
    out[9] = '.';
    out[10] = char('0' + ms % 1000 / 100);
    put2(out + 11, ms % 100);
    out[13] = ']';
    out[14] = ' ';
}

int FrameGapFor(uint8_t showType, int chosenGapMs, bool stamps) {
    if (showType != SHOW_HEX && showType != SHOW_DEC) return 0;
    if (chosenGapMs > 0) return chosenGapMs;
    return stamps ? kStampedFrameGapMs : 0;
}
