// SPDX-License-Identifier: MIT
#include "receive/DisplayFormat.h"

#include "base/TerminalState.h"
#include "view/DisplayModel.h"

#include <QString>

namespace {

const QString kNotice = QStringLiteral("Serovik提醒您,数据太长,自动清空!");
const QString kSentMark = QStringLiteral("→ ");
const QString kAnswerMark = QStringLiteral("← ");

std::string InCodec(const TextCodec &codec, const QString &text) { return codec.FromText(text).toStdString(); }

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
    if (display.LineCount() > noticeRows_) display.Assign(Notice(display.Codec()));
}

void ReceiveFormatter::BeginLine(DisplayModel &display, bool newFrame, qint64 wallMs) {
    const bool lineStart = display.Empty() || display.Bytes().back() == '\n';
    if (answerPending_) {
        // After a send: a line of its own, whether or not a frame begins.
        answerPending_ = false;
        if (!lineStart) display.Append("\r\n", 2);
        const std::string mark = InCodec(display.Codec(), kAnswerMark);
        display.Append(mark.data(), mark.size());
        if (stamps_) {
            char stamp[LineStamper::kSize];
            stamper_.Format(wallMs, stamp);
            display.Append(stamp, sizeof stamp);
        }
        return;
    }
    if (newFrame && !lineStart) display.Append("\r\n", 2);
    if (stamps_ && (lineStart || newFrame)) {
        char stamp[LineStamper::kSize];
        stamper_.Format(wallMs, stamp);
        display.Append(stamp, sizeof stamp);
    }
}

// The row that would cross a limit begins the display anew, whole: with
// word wrap it may begin before the piece that made it. Many pieces appended
// at once may cross it again in what is kept.
void ReceiveFormatter::KeepWithinLimit(DisplayModel &display, bool autoClear) {
    while (display.LineCount() > RowLimit(autoClear)) {
        // The rows kept keep their styles.
        if (autoClear) display.DropFront(display.RowBegin(kAutoClearRows));
        else display.Replace(0, display.RowBegin(noticeRows_), Notice(display.Codec()));
        seenGeneration_ = display.Generation();
    }
}

inline void ReceiveFormatter::Put(DisplayModel &display, const char *piece, std::size_t n, bool newFrame,
                                  qint64 wallMs, bool autoClear) {
    if (newFrame || stamps_ || answerPending_) BeginLine(display, newFrame, wallMs);
    display.Append(piece, n);
    KeepWithinLimit(display, autoClear);
}

// Only a change made elsewhere (typing, a narrower window, 自动清空 just
// checked, a lower row limit chosen, another encoding) can have put the
// display past a limit: it is cleared as it stands.
void ReceiveFormatter::LimitsAfterChangesElsewhere(DisplayModel &display, bool autoClear) {
    if (display.Generation() == seenGeneration_ && autoClear == seenAutoClear_ && noticeRows_ == seenNoticeRows_)
        return;
    ApplyLimits(display, autoClear);
    seenGeneration_ = display.Generation();
    seenAutoClear_ = autoClear;
    seenNoticeRows_ = noticeRows_;
}

void ReceiveFormatter::PutHeld(DisplayModel &display, bool autoClear) {
    const std::size_t n = std::size_t(held_);
    held_ = 0;
    Put(display, reinterpret_cast<const char *>(lead_), n, false, leadWallMs_, autoClear);
}

// Laid out and checked against the limits once for many pieces, which is most
// of the cost of fast lines; the limits still clear as often, and keep the
// same rows, as piece by piece: from a settled end, whole characters only
// add rows, and a row once begun stays where it began.
void ReceiveFormatter::PutRun(DisplayModel &display, bool autoClear) {
    display.Append(run_.data(), run_.size());
    run_.clear();
    KeepWithinLimit(display, autoClear);
}

// A run is kept short: a limit crossed within it lays the rows after the
// crossing out again, and a short run has few of them (about a dozen of the
// 62 rows auto-clear keeps).
constexpr std::size_t kRunBytes = 1024;

std::size_t ReceiveFormatter::Gather(const TextCodec &codec, const uint8_t *bytes, std::size_t n, uint8_t showType) {
    std::size_t i = 0;
    if (showType == SHOW_HEX) {
        for (n = std::min(n, kRunBytes / 4); i < n; ++i) run_.append(hex_[bytes[i]], 4);
        return i;
    }
    if (showType == SHOW_DEC) {
        for (n = std::min(n, kRunBytes / 5); i < n; ++i) run_.append(dec_[bytes[i]], 5);
        return i;
    }
    while (i < n && run_.size() < kRunBytes) {
        const uint8_t b = bytes[i];
        const int need = b < 0x80 ? 1 : codec.Length(b);
        if (b == '\n') {
            run_ += "\r\n";
        } else if (need == 1) {
            if (b != 0) run_ += char(b);
        } else {
            // A character whose bytes are all here and belong together; any
            // other goes byte by byte.
            if (i + std::size_t(need) > n) break;
            std::size_t k = 1;
            while (k < std::size_t(need) && bytes[i + k] != 0 && codec.Continues(bytes + i, k, bytes[i + k])) ++k;
            if (k < std::size_t(need)) break;
            run_.append(reinterpret_cast<const char *>(bytes + i), k);
            i += k;
            continue;
        }
        ++i;
    }
    return i;
}

void ReceiveFormatter::FlushLead(DisplayModel &display, bool autoClear) {
    if (!held_) return;
    LimitsAfterChangesElsewhere(display, autoClear);
    PutHeld(display, autoClear);
}

void ReceiveFormatter::Feed(DisplayModel &display, const uint8_t *bytes, std::size_t n, uint8_t showType,
                            bool autoClear, TakenAt at) {
    if (n == 0) return;
    LimitsAfterChangesElsewhere(display, autoClear);
    const TextCodec &codec = display.Codec();
    // Bytes taken together came together: only the first can follow a gap.
    const int gapMs = FrameGapFor(showType, frameGapMs_, stamps_);
    // A datagram is a frame: it begins one, and no gap cuts it.
    bool newFrame = gapMs > 0 && (at.datagram != TakenAt::Datagram::None
                                      ? at.datagram == TakenAt::Datagram::Begins
                                      : lastNs_ && at.steadyNs - *lastNs_ >= qint64(gapMs) * 1'000'000);
    lastNs_ = at.steadyNs;
    for (std::size_t i = 0; i < n; ++i, newFrame = false) {
        const uint8_t b = bytes[i];
        if (held_) {
            if (b != 0 && codec.Continues(lead_, std::size_t(held_), b)) {
                lead_[held_++] = b;
                if (held_ == need_) PutHeld(display, autoClear);
                continue;
            }
            // 0x00 leaves the held bytes alone; any other byte that breaks
            // the character is then taken on its own.
            PutHeld(display, autoClear);
            if (b == 0) continue;
        }
        if (!newFrame && !stamps_ && !answerPending_ && display.Settled()) {
            if (const std::size_t used = Gather(codec, bytes + i, n - i, showType)) {
                PutRun(display, autoClear);
                i += used - 1;
                continue;
            }
        }
        if (showType == SHOW_HEX) {
            Put(display, hex_[b], 4, newFrame, at.wallMs, autoClear);
        } else if (showType == SHOW_DEC) {
            Put(display, dec_[b], 5, newFrame, at.wallMs, autoClear);
        } else if (b == '\n') {
            Put(display, "\r\n", 2, false, at.wallMs, autoClear);
        } else if (b == 0) {
            // appends nothing
        } else if (b < 0x80 || (need_ = codec.Length(b)) == 1) {
            const char c = char(b);
            Put(display, &c, 1, false, at.wallMs, autoClear);
        } else {
            lead_[0] = b;  // the limits follow the character
            held_ = 1;
            leadWallMs_ = at.wallMs;
        }
    }
}

void ReceiveFormatter::Echo(DisplayModel &display, const uint8_t *bytes, std::size_t n, uint8_t showType,
                            bool autoClear, TakenAt at, const TextStyle &style, bool stream) {
    if (n == 0) return;
    LimitsAfterChangesElsewhere(display, autoClear);
    if (held_) PutHeld(display, autoClear);  // the send cuts the character short
    const int gapMs = FrameGapFor(showType, frameGapMs_, stamps_);
    const bool carriesOn = stream && echoStream_ && display.Size() == echoEnd_ &&
                           display.Generation() == echoGeneration_ &&
                           !(gapMs > 0 && at.steadyNs - echoNs_ >= qint64(gapMs) * 1'000'000);
    std::string out;
    const auto stamp = [&] {
        if (!stamps_) return;
        char s[LineStamper::kSize];
        stamper_.Format(at.wallMs, s);
        out.append(s, sizeof s);
    };
    if (!carriesOn) {
        if (!display.Empty() && display.Bytes().back() != '\n') display.Append("\r\n", 2);
        out = InCodec(display.Codec(), kSentMark);
        stamp();
    }
    // In pieces, as received bytes go, so a limit crossed lays out few rows again.
    const auto put = [&] {
        display.Append(out.data(), out.size(), style);
        out.clear();
        KeepWithinLimit(display, autoClear);
    };
    for (std::size_t i = 0; i < n; ++i) {
        const uint8_t b = bytes[i];
        if (showType == SHOW_HEX) {
            out.append(hex_[b], 4);
        } else if (showType == SHOW_DEC) {
            out.append(dec_[b], 5);
        } else if (b == '\n') {
            out += "\r\n";
            if (i + 1 < n) stamp();
        } else if (b != 0) {
            out += char(b);
        }
        if (out.size() >= kRunBytes) put();
    }
    if (!out.empty()) put();
    answerPending_ = true;
    echoEnd_ = display.Size();
    echoGeneration_ = display.Generation();
    echoNs_ = at.steadyNs;
    echoStream_ = stream;
}
