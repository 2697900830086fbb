// SPDX-License-Identifier: MIT
// Any received bytes, any format and encoding switches, any edits: never a
// crash, the display's bytes always what the rules give, and the rows kept as bytes
// arrive always the rows a fresh layout of the same bytes gives.
#include "base/TerminalState.h"
#include "receive/DisplayFormat.h"
#include "view/DisplayModel.h"
#include "text/TextCodec.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace {

// How many bytes a UTF-8 character beginning with b takes (1: b stands
// alone), and the range its second byte must fall in.
struct Utf8Lead {
    int length;
    uint8_t lo, hi;
};
Utf8Lead Utf8LeadOf(uint8_t b) {
    if (b >= 0xC2 && b <= 0xDF) return {2, 0x80, 0xBF};
    if (b == 0xE0) return {3, 0xA0, 0xBF};
    if (b == 0xED) return {3, 0x80, 0x9F};
    if (b >= 0xE1 && b <= 0xEF) return {3, 0x80, 0xBF};
    if (b == 0xF0) return {4, 0x90, 0xBF};
    if (b == 0xF4) return {4, 0x80, 0x8F};
    if (b >= 0xF1 && b <= 0xF3) return {4, 0x80, 0xBF};
    return {1, 0, 0};
}

// The rules written out plainly, one byte at a time, over a string.
struct Reference {
    std::string text;
    std::optional<uint8_t> lead;
    bool utf8 = false;
    std::vector<uint8_t> held;  // UTF-8: the bytes of a character begun
    double wrap = 540;
    std::string notice;

    DisplayModel Fresh() const {
        DisplayModel fresh;
        fresh.SetWrapWidth(wrap);
        fresh.SetCodec(utf8 ? Utf8Codec() : GbkCodec());
        fresh.Assign(text);
        return fresh;
    }
    // What the user typed past a limit is cleared as it stands.
    void Limits(bool autoClear) {
        if (autoClear && Fresh().LineCount() > 62) text.clear();
        if (Fresh().LineCount() > 4096) text = notice;
    }
    // A received piece that would begin the row past a limit starts the display anew with that row.
    void Put(const std::string &piece, bool autoClear) {
        text += piece;
        if (const DisplayModel fresh = Fresh(); autoClear && fresh.LineCount() > 62) text.erase(0, fresh.RowBegin(62));
        if (const DisplayModel fresh = Fresh(); fresh.LineCount() > 4096) text = notice + text.substr(fresh.RowBegin(4096));
    }
    bool Waiting() const { return lead.has_value() || !held.empty(); }
    // The bytes of a character begun, shown as they stand.
    void Flush(bool autoClear) {
        if (!Waiting()) return;
        std::string piece(held.begin(), held.end());
        if (lead) piece.insert(piece.begin(), char(*lead));
        lead.reset();
        held.clear();
        Limits(autoClear);
        Put(piece, autoClear);
    }
    void Byte(uint8_t b, uint8_t type, bool autoClear) {
        Limits(autoClear);
        if (utf8 && !held.empty()) {
            const Utf8Lead l = Utf8LeadOf(held[0]);
            const bool carries = held.size() == 1 ? b >= l.lo && b <= l.hi : b >= 0x80 && b <= 0xBF;
            if (b != 0 && carries) {
                held.push_back(b);
                if (int(held.size()) == l.length) Flush(autoClear);
                return;
            }
            Flush(autoClear);
            if (b == 0) return;
        }
        if (utf8 && type == SHOW_RAW && b > 0x7F && Utf8LeadOf(b).length > 1) {
            held.push_back(b);
            return;
        }
        if (utf8 && type == SHOW_RAW && b > 0x7F) {
            Limits(autoClear);
            Put(std::string(1, char(b)), autoClear);
            return;
        }
        if (lead) {
            // GBK second bytes are 40-7E and 80-FE; any other byte leaves the first alone.
            std::string piece(1, char(*lead));
            lead.reset();
            const bool second = b >= 0x40 && b <= 0xFE && b != 0x7F;
            if (second) piece += char(b);
            Limits(autoClear);
            Put(piece, autoClear);
            if (second || b == 0) return;
        }
        static const char hex[] = "0123456789ABCDEF";
        Limits(autoClear);
        if (type == SHOW_HEX) {
            Put({hex[b >> 4], hex[b & 15], ' ', ' '}, autoClear);
        } else if (type == SHOW_DEC) {
            char d[8];
            std::snprintf(d, sizeof d, "%03u  ", unsigned(b));
            Put(d, autoClear);
        } else if (b == '\n') {
            Put("\r\n", autoClear);
        } else if (b == 0) {
        } else if (b <= 0x80) {
            Put(std::string(1, char(b)), autoClear);
        } else {
            lead = b;
        }
    }
};

void Check(bool ok, const char *what) {
    if (!ok) {
        std::fprintf(stderr, "mismatch: %s\n", what);
        std::abort();
    }
}

void CheckRows(const DisplayModel &m) {
    const std::vector<std::size_t> fresh = m.FreshRowStarts();
    Check(int(fresh.size()) == m.RowCount(), "row count");
    for (int r = 0; r < m.RowCount(); ++r) Check(fresh[std::size_t(r)] == m.RowBegin(r), "row start");
    const bool emptyLast = m.RowBegin(m.RowCount() - 1) == m.Size();
    Check(m.LineCount() == m.RowCount() - (emptyLast ? 1 : 0), "line count");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
    ReceiveFormatter formatter;
    DisplayModel model;
    Reference ref;
    ref.notice = formatter.Notice(model.Codec());
    const auto setCodec = [&](bool utf8) {
        model.SetCodec(utf8 ? Utf8Codec() : GbkCodec());
        ref.utf8 = utf8;
        ref.notice = formatter.Notice(model.Codec());
    };
    uint8_t type = SHOW_RAW;
    bool autoClear = true;

    // Each op: one control byte, then its operands.
    std::size_t i = 0;
    auto next = [&]() -> uint8_t { return i < size ? data[i++] : 0; };
    while (i < size) {
        const uint8_t op = next();
        switch (op % 8) {
        case 0:
        case 1:
        case 2: {  // a chunk of received bytes, as one tick takes them
            const std::size_t n = std::min<std::size_t>(op / 8 + 1, size - i);
            formatter.Feed(model, data + i, n, type, autoClear);
            for (std::size_t k = 0; k < n; ++k) ref.Byte(data[i + k], type, autoClear);
            i += n;
            break;
        }
        case 3: type = uint8_t(op / 8 % 3); break;
        case 4: autoClear = !autoClear; break;
        case 5:  // the rest of a character did not come in time; or the encoding is switched
            formatter.FlushLead(model, autoClear);
            ref.Flush(autoClear);
            if (op & 8) setCodec(!ref.utf8);
            break;
        case 6: {  // the display wraps at another width
            const double w = 1 + next() * 3;
            model.SetWrapWidth(w);
            ref.wrap = w;
            break;
        }
        default: {  // the user replaces a span with a few bytes
            const std::size_t at = model.Size() ? next() * 257u % (model.Size() + 1) : 0;
            const std::size_t len = std::min<std::size_t>(next() % 8, model.Size() - at);
            const std::size_t n = std::min<std::size_t>(next() % 4, size - i);
            const std::string text(reinterpret_cast<const char *>(data + i), n);
            i += n;
            model.Replace(at, at + len, text);
            ref.text.replace(at, len, text);
            break;
        }
        }
        Check(model.Bytes() == ref.text, "display bytes");
        Check(formatter.LeadWaiting() == ref.Waiting(), "lead waiting");
        CheckRows(model);
    }
    return 0;
}
