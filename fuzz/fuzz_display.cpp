// SPDX-License-Identifier: MIT
// Any received bytes, any format switches, any edits: never a crash, the
// display's bytes always what the rules give, and the rows kept as bytes
// arrive always the rows a fresh layout of the same bytes gives.
#include "app/TerminalState.h"
#include "receive/DisplayFormat.h"
#include "app/DisplayModel.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

namespace {

// The rules written out plainly, one byte at a time, over a string.
struct Reference {
    std::string text;
    std::optional<uint8_t> lead;
    double wrap = 540;
    std::string notice;

    DisplayModel Fresh() const {
        DisplayModel fresh;
        fresh.SetWrapWidth(wrap);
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
    void Byte(uint8_t b, uint8_t type, bool autoClear) {
        static const char hex[] = "0123456789ABCDEF";
        Limits(autoClear);
        if (lead) {
            std::string pair(1, char(*lead));
            if (b != 0) pair += char(b);
            lead.reset();
            Put(pair, autoClear);
        } else if (type == SHOW_HEX) {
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
    ref.notice = formatter.Notice();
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
        case 5:  // the second byte did not come in time
            formatter.FlushLead(model, autoClear);
            if (ref.lead) {
                const std::string alone(1, char(*ref.lead));
                ref.lead.reset();
                ref.Limits(autoClear);
                ref.Put(alone, autoClear);
            }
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
        Check(formatter.LeadWaiting() == ref.lead.has_value(), "lead waiting");
        CheckRows(model);
    }
    return 0;
}
