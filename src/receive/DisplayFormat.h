// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

class DisplayModel;

// How received bytes become the display's bytes: the three formats, the pairing
// of a GBK lead byte with the byte after it, and the display's two limits,
// applied after every byte exactly as if each byte had a poll tick of its own.
class ReceiveFormatter {
public:
    static constexpr int kAutoClearRows = 62;
    static constexpr int kNoticeRows = 4096;

    ReceiveFormatter();

    // Formats each byte by showType and applies the limits after it. A lead
    // byte (0x81-0xFE) in text waits for the byte after it, which may come in
    // a later call, in whatever format is chosen by then.
    void Feed(DisplayModel &display, const uint8_t *bytes, std::size_t n, uint8_t showType, bool autoClear);
    // The limits alone, for a tick that finds bytes waiting but takes none.
    void ApplyLimits(DisplayModel &display, bool autoClear) const;

    bool LeadWaiting() const { return lead_.has_value(); }
    // No byte followed in time: the lead byte is shown alone.
    void FlushLead(DisplayModel &display, bool autoClear);

    // "Serovik提醒您,数据太长,自动清空!" in GBK.
    const std::string &Notice() const { return notice_; }

    static void FormatHex(uint8_t b, char out[4]);
    static void FormatDec(uint8_t b, char out[5]);

private:
    std::optional<uint8_t> lead_;
    std::string notice_;
    char hex_[256][4];
    char dec_[256][5];
};
