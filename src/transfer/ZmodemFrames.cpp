// SPDX-License-Identifier: MIT
#include "transfer/ZmodemFrames.h"

#include "transfer/Modem.h"

namespace zmodem {

namespace {

// Builds ZMODEM headers and data subpackets as bytes, and takes an incoming stream apart again.
// Outgoing frames get their check first and are escaped after it, so checks cover the plain bytes.
// On the way in, Reader::Put moves a state machine by one byte: hunt for a header, collect and
// check it, and, once the owner calls ExpectData, collect subpackets and their checks. The format
// letter of the last header also sets the check width of the subpackets after it. The owner must
// act on an event before it puts the next byte, because head_ and data_ are reused.
const char kHexDigits[] = "0123456789abcdef";

void PutHex(QByteArray &out, uint8_t b) {
    out.append(kHexDigits[b >> 4]);
    out.append(kHexDigits[b & 15]);
}

int HexValue(char c) {
    // The high bit is dropped, so hex headers also survive a line that sets it for parity.
    c = char(c & 0x7F);
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool IsFlow(char c) { return (c & 0x7F) == 0x11 || (c & 0x7F) == 0x13; }

// What a receiver may take for something else: ZDLE, DLE and XON/XOFF
// (with the high bit too), CR after '@' (a Telenet escape), and every
// control byte when the far end asked for that.
void Escaped(QByteArray &out, QByteArrayView in, bool controls) {
    char last = 0;
    for (const char c : in) {
        const uint8_t u = uint8_t(c);
        bool escape;
        // The test ignores the high bit and the escape keeps it: 0x18 goes out as ZDLE 0x58, 0x91
        // as ZDLE 0xD1.
        switch (u & 0x7F) {
        case 0x18: case 0x10: case 0x11: case 0x13: escape = true; break;
        case 0x0D: escape = controls || (last & 0x7F) == '@'; break;
        // With controls set this takes 0x00 to 0x1F and 0x80 to 0x9F; without it such bytes go out
        // as they are.
        default: escape = controls && (u & 0x60) == 0; break;
        }
        if (escape) {
            out.append(kDle);
            out.append(char(u ^ 0x40));
        } else {
            out.append(c);
        }
        last = c;
    }
}

QByteArray Bytes(const Head &h) {
    QByteArray b;
    b.append(char(h.type));
    for (const uint8_t x : h.p) b.append(char(x));
    return b;
}

// The two checks differ in byte order: CRC-32 goes out complemented with its low byte first,
// CRC-16 with its high byte first. CheckMatches must mirror both.
void AppendCheck(QByteArray &raw, QByteArrayView covered, bool crc32) {
    if (crc32) {
        const uint32_t crc = ~Crc32(covered);
        for (int i = 0; i < 4; ++i) raw.append(char(crc >> (8 * i)));
    } else {
        const uint16_t crc = Crc16Xmodem(covered);
        raw.append(char(crc >> 8));
        raw.append(char(crc & 0xFF));
    }
}

// check must hold 4 bytes for CRC-32 and 2 for CRC-16; Put collects that many before it gets here.
bool CheckMatches(QByteArrayView covered, QByteArrayView check, bool crc32) {
    if (crc32) {
        const uint32_t crc = ~Crc32(covered);
        for (int i = 0; i < 4; ++i)
            if (uint8_t(check[i]) != uint8_t(crc >> (8 * i))) return false;
        return true;
    }
    const uint16_t crc = Crc16Xmodem(covered);
    return uint8_t(check[0]) == uint8_t(crc >> 8) && uint8_t(check[1]) == uint8_t(crc & 0xFF);
}

}  // namespace

Head Head::At(uint8_t type, qint64 pos) {
    Head h;
    h.type = type;
    // Position 0x12345 becomes 45 23 01 00.
    for (int i = 0; i < 4; ++i) h.p[i] = uint8_t(pos >> (8 * i));
    return h;
}

// Flags count from the far end of the same four bytes, so f0 lands in the last one sent.
Head Head::Flags(uint8_t type, uint8_t f0, uint8_t f1) {
    Head h;
    h.type = type;
    h.p[3] = f0;
    h.p[2] = f1;
    return h;
}

QByteArray HexHeader(const Head &h) {
    // The literal is split because "\x18B" would be read as one longer hex escape.
    QByteArray out("**\x18" "B");
    const QByteArray b = Bytes(h);
    // Five bytes make ten digits and the CRC four more, the 14 that Reader waits for. The CRC is
    // taken over the bytes, not over their digits.
    for (const char c : b) PutHex(out, uint8_t(c));
    const uint16_t crc = Crc16Xmodem(b);
    PutHex(out, uint8_t(crc >> 8));
    PutHex(out, uint8_t(crc & 0xFF));
    out.append("\r\x8a");
    // An XON in case the far end's flow control was left stopped.
    if (h.type != ZFIN && h.type != ZACK) out.append(kXon);
    return out;
}

QByteArray BinaryHeader(const Head &h, bool crc32, bool escapeControls) {
    // Type, position and check are escaped together; the pad, ZDLE and format letter stay raw so
    // that the reader can find them.
    QByteArray raw = Bytes(h);
    AppendCheck(raw, Bytes(h), crc32);
    QByteArray out;
    out.append(kPad);
    out.append(kDle);
    out.append(crc32 ? kBin32 : kBin16);
    Escaped(out, raw, escapeControls);
    return out;
}

QByteArray Subpacket(QByteArrayView data, char end, bool crc32, bool escapeControls) {
    QByteArray out;
    // Room for an escape about every 16 bytes; a guess to save reallocations, not a limit.
    out.reserve(data.size() * 17 / 16 + 16);
    Escaped(out, data, escapeControls);
    out.append(kDle);
    // Sent raw after ZDLE: this pair is what tells the reader that the data is over.
    out.append(end);
    uint32_t crc32v = 0;
    uint16_t crc16 = 0;
    QByteArray check;
    if (crc32) {
        // The check covers the end byte too, so the CRC of the data is carried on over it. The
        // 16-bit branch gets the same from a copy that holds both.
        crc32v = ~Crc32(QByteArrayView(&end, 1), Crc32(data));
        for (int i = 0; i < 4; ++i) check.append(char(crc32v >> (8 * i)));
    } else {
        QByteArray covered = data.toByteArray();
        covered.append(end);
        crc16 = Crc16Xmodem(covered);
        check.append(char(crc16 >> 8));
        check.append(char(crc16 & 0xFF));
    }
    Escaped(out, check, escapeControls);
    return out;
}

// Five CANs are just what Reader::Put needs in a row to report Cancel.
QByteArray Abort() { return QByteArray(5, kDle) + QByteArray(5, '\b'); }

int Reader::Unescape(char c) {
    if (!escaped_) {
        if (c == kDle) {
            escaped_ = true;
            return -1;
        }
        // Senders escape XON and XOFF in data, so a bare one was put in by the line's flow control
        // and is dropped, even between ZDLE and the byte it escapes.
        if (IsFlow(c)) return -1;
        return uint8_t(c);
    }
    if (c == kDle) return -1;  // a run of CANs: counted by Put
    if (IsFlow(c)) return -1;
    escaped_ = false;
    switch (c) {
    case kCrcE: case kCrcG: case kCrcQ: case kCrcW: end_ = c; return -2;
    case 'l': return 0x7F;
    case 'm': return 0xFF;
    default: break;
    }
    // Accepts 0x40 to 0x5F and 0xC0 to 0xDF, the range escaped control bytes fall in: 'X' (0x58)
    // gives back 0x18.
    if ((c & 0x60) == 0x40) return uint8_t(c ^ 0x40);
    return -3;
}

Reader::Event Reader::Put(char c) {
    // Counted before the state is looked at, so a cancel works in the middle of a header or of
    // data. A normal escape counts one, and the byte after it sets the count back to 0.
    if (c == kDle) {
        if (++cans_ >= 5) {
            cans_ = 0;
            Hunt();
            return Event::Cancel;
        }
    } else {
        cans_ = 0;
    }
    switch (state_) {
    case State::Hunt:
        if (c == kPad) state_ = State::Pad;
        return Event::None;
    case State::Pad:
        // More pads may follow the first, as a hex header starts with two.
        if (c == kDle) state_ = State::PadDle;
        else if (c != kPad && !IsFlow(c)) state_ = State::Hunt;
        return Event::None;
    case State::PadDle:
        part_.clear();
        escaped_ = false;
        if (c == kBin16 || c == kBin32) {
            crc32_ = c == kBin32;
            hex_ = false;
            state_ = State::BinHeader;
        } else if (c == kHex) {
            crc32_ = false;
            hex_ = true;
            state_ = State::HexHeader;
        } else if (!IsFlow(c)) {
            state_ = c == kPad ? State::Pad : State::Hunt;
        }
        return Event::None;
    case State::HexHeader:
        if (HexValue(c) < 0) {
            // The byte that spoils a header may itself begin the next one, so a pad is not thrown
            // away.
            state_ = c == kPad ? State::Pad : State::Hunt;
            return Event::BadHeader;
        }
        part_.append(c);
        if (part_.size() < 14) return Event::None;
        {
            QByteArray b;
            // Two digits make one byte: '1' and '8' give 0x18. part_ then has the 7 bytes a CRC-16
            // binary header has, and EndHeader serves both.
            for (int i = 0; i < 14; i += 2) b.append(char(HexValue(part_[i]) << 4 | HexValue(part_[i + 1])));
            part_ = b;
        }
        return EndHeader();
    case State::BinHeader: {
        const int u = Unescape(c);
        if (u == -1) return Event::None;
        if (u < 0) {
            Hunt();
            return Event::BadHeader;
        }
        part_.append(char(u));
        // Type and position take 5 bytes, the check 4 or 2.
        if (part_.size() < (crc32_ ? 9 : 7)) return Event::None;
        return EndHeader();
    }
    case State::Data: {
        if (lineEnd_) {
            const char low = char(c & 0x7F);
            if (low == '\r' || low == '\n' || IsFlow(c)) return Event::None;
            lineEnd_ = false;
        }
        // Cleared only now, so that Data() stays readable after the Data event.
        if (next_) data_.clear(), next_ = false;
        const int u = Unescape(c);
        if (u == -1) return Event::None;
        if (u == -2) {
            state_ = State::Check;
            part_.clear();
            return Event::None;
        }
        // The limit is tested before the append: 8192 bytes pass, one more spoils the subpacket.
        if (u < 0 || data_.size() >= kMaxData) {
            Hunt();
            return Event::BadData;
        }
        data_.append(char(u));
        return Event::None;
    }
    case State::Check: {
        const int u = Unescape(c);
        if (u == -1) return Event::None;
        // An end mark is as wrong here as a bad escape, since a check has a fixed length.
        if (u < 0) {
            Hunt();
            return Event::BadData;
        }
        part_.append(char(u));
        if (part_.size() < (crc32_ ? 4 : 2)) return Event::None;
        return EndData();
    }
    }
    return Event::None;
}

Reader::Event Reader::EndHeader() {
    // Set before the check is tested: good or bad, a header is followed by a hunt unless the owner
    // calls ExpectData. A bad one leaves head_ as it was.
    state_ = State::Hunt;
    const QByteArrayView b(part_);
    if (!CheckMatches(b.first(5), b.sliced(5), crc32_)) return Event::BadHeader;
    head_.type = uint8_t(b[0]);
    for (int i = 0; i < 4; ++i) head_.p[i] = uint8_t(b[1 + i]);
    return Event::Header;
}

Reader::Event Reader::EndData() {
    QByteArray covered = data_;
    covered.append(end_);
    if (!CheckMatches(covered, part_, crc32_)) {
        Hunt();
        return Event::BadData;
    }
    // The owner reads Data() now; the next subpacket starts afresh.
    state_ = end_ == kCrcG || end_ == kCrcQ ? State::Data : State::Hunt;
    next_ = true;
    return Event::Data;
}

}  // namespace zmodem
