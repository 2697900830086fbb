// SPDX-License-Identifier: MIT
#pragma once

#include "app/TextCodec.h"

#include <cstddef>
#include <cstdint>
#include <string>

class DisplayModel;

// How received bytes become the display's bytes: the three formats, the joining
// of the bytes of one character (a GBK pair, a UTF-8 sequence, as the display's
// codec has it) split across reads, and the display's two limits, applied
// after every byte exactly as if each byte had a poll tick of its own.
class ReceiveFormatter {
public:
    static constexpr int kAutoClearRows = 62;
    static constexpr int kNoticeRows = 4096;

    ReceiveFormatter();

    // Formats each byte by showType and applies the limits after it. A byte
    // that begins a character in text waits for the rest of it, which may
    // come in a later call, in whatever format is chosen by then; a byte that
    // does not carry the character on lets it go as it stands.
    void Feed(DisplayModel &display, const uint8_t *bytes, std::size_t n, uint8_t showType, bool autoClear);
    // The limits alone, for a tick that finds bytes waiting but takes none.
    void ApplyLimits(DisplayModel &display, bool autoClear) const;

    bool LeadWaiting() const { return held_ > 0; }
    // The rest did not come in time: the bytes held are shown as they stand.
    void FlushLead(DisplayModel &display, bool autoClear);

    // "Serovik提醒您,数据太长,自动清空!" in GBK, and in the codec given.
    const std::string &Notice() const { return notice_; }
    const std::string &Notice(const TextCodec &codec) const;

    static void FormatHex(uint8_t b, char out[4]);
    static void FormatDec(uint8_t b, char out[5]);

private:
    uint8_t lead_[TextCodec::kMaxLength];
    int held_ = 0;
    int need_ = 0;  // the length of the character held
    std::string notice_;
    mutable const TextCodec *noticeCodec_ = nullptr;
    mutable std::string noticeInCodec_;
    char hex_[256][4];
    char dec_[256][5];
};
