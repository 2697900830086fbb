// SPDX-License-Identifier: MIT
#pragma once

#include "text/TextCodec.h"
#include "receive/LineStamps.h"
#include "view/TextStyle.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

class DisplayModel;

// How received bytes become the display's bytes: the three formats, the joining
// of the bytes of one character (a GBK pair, a UTF-8 sequence, as the display's
// codec has it) split across reads, line stamps, frames, and the display's two
// limits, applied after every byte exactly as if each byte had a poll tick of
// its own.
//
// A limit is kept by starting the display anew with the row that would cross
// it, so no row is ever shown cut: a byte that would begin row 63 (or the
// row past the notice limit, 4097 at start) clears the display first, and
// that row stays whole.
class ReceiveFormatter {
public:
    static constexpr int kAutoClearRows = 62;
    static constexpr int kNoticeRows = 4096;  // the notice limit at start

    ReceiveFormatter();

    // How many rows the display holds with auto-clear off before the notice
    // replaces them.
    void SetNoticeRows(int rows) { noticeRows_ = rows; }
    int NoticeRows() const { return noticeRows_; }
    // The rows the display may hold now: the auto-clear limit or the notice's.
    int RowLimit(bool autoClear) const { return autoClear ? kAutoClearRows : noticeRows_; }

    // Each line begins with "[hh:mm:ss.zzz] ", the time its first byte was taken.
    void SetStamps(bool on) { stamps_ = on; }
    bool Stamps() const { return stamps_; }
    // In HEX and DEC, a quiet gap of at least this long between two bytes
    // ends the line (0: only while stamped, at 20 ms).
    void SetFrameGapMs(int ms) { frameGapMs_ = ms; }
    int FrameGapMs() const { return frameGapMs_; }

    // Formats each byte by showType and applies the limits after it. A byte
    // that begins a character in text waits for the rest of it, which may
    // come in a later call, in whatever format is chosen by then; a byte that
    // does not carry the character on lets it go as it stands. at: when the
    // bytes were taken off the port.
    void Feed(DisplayModel &display, const uint8_t *bytes, std::size_t n, uint8_t showType, bool autoClear,
              TakenAt at = {});
    // The limits alone, for a tick that finds bytes waiting but takes none,
    // and for what the user typed past them: the display is cleared.
    void ApplyLimits(DisplayModel &display, bool autoClear) const;

    // A send shown among what arrives: on a line of its own that begins
    // "→ ", formatted, framed, stamped and kept within the limits as received
    // bytes are, in style; the bytes that arrive next begin a line "← ". A
    // stream's send (a file sent piece by piece) carries on the line of the
    // stream's last one while nothing came between, within a frame.
    void Echo(DisplayModel &display, const uint8_t *bytes, std::size_t n, uint8_t showType, bool autoClear,
              TakenAt at, const TextStyle &style, bool stream);

    bool LeadWaiting() const { return held_ > 0; }
    // The rest did not come in time: the bytes held are shown as they stand.
    void FlushLead(DisplayModel &display, bool autoClear);

    // "Serovik提醒您,数据太长,自动清空!" in GBK, and in the codec given.
    const std::string &Notice() const { return notice_; }
    const std::string &Notice(const TextCodec &codec) const;

    static void FormatHex(uint8_t b, char out[4]);
    static void FormatDec(uint8_t b, char out[5]);

private:
    // Appends one piece, with the frame break and stamp that go before it.
    void Put(DisplayModel &display, const char *piece, std::size_t n, bool newFrame, qint64 wallMs, bool autoClear);
    void PutHeld(DisplayModel &display, bool autoClear);
    // Pieces that need nothing but appending, gathered from the bytes' start
    // into run_ (how many bytes they took), then appended at once.
    std::size_t Gather(const TextCodec &codec, const uint8_t *bytes, std::size_t n, uint8_t showType);
    void PutRun(DisplayModel &display, bool autoClear);
    void BeginLine(DisplayModel &display, bool newFrame, qint64 wallMs);
    void KeepWithinLimit(DisplayModel &display, bool autoClear);
    void LimitsAfterChangesElsewhere(DisplayModel &display, bool autoClear);

    uint8_t lead_[TextCodec::kMaxLength];
    int held_ = 0;
    int need_ = 0;  // the length of the character held
    qint64 leadWallMs_ = 0;
    std::optional<qint64> lastNs_;  // when the last byte was taken
    bool stamps_ = false;
    int frameGapMs_ = 0;
    LineStamper stamper_;
    // The display as this formatter last left it: within its limits.
    uint64_t seenGeneration_ = ~uint64_t(0);
    bool seenAutoClear_ = false;
    int seenNoticeRows_ = kNoticeRows;
    int noticeRows_ = kNoticeRows;
    std::string notice_;
    mutable const TextCodec *noticeCodec_ = nullptr;
    mutable std::string noticeInCodec_;
    char hex_[256][4];
    char dec_[256][5];
    std::string run_;
    bool answerPending_ = false;  // received bytes begin a line "← "
    // Where the last echo left the display, and when it was sent.
    std::size_t echoEnd_ = 0;
    uint64_t echoGeneration_ = ~uint64_t(0);
    qint64 echoNs_ = 0;
    bool echoStream_ = false;
};
