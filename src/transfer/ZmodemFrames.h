// SPDX-License-Identifier: MIT
// ZMODEM's wire format: headers (hex and binary), data subpackets, the ZDLE
// escapes, and a reader that takes the stream apart a byte at a time.
#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <array>
#include <cstdint>

namespace zmodem {

inline constexpr char kPad = '*';
inline constexpr char kDle = 0x18;  // ZDLE, also CAN
inline constexpr char kBin16 = 'A';
inline constexpr char kHex = 'B';
inline constexpr char kBin32 = 'C';
inline constexpr char kXon = 0x11;

enum Type : uint8_t {
    ZRQINIT, ZRINIT, ZSINIT, ZACK, ZFILE, ZSKIP, ZNAK, ZABORT, ZFIN, ZRPOS,
    ZDATA, ZEOF, ZFERR, ZCRC, ZCHALLENGE, ZCOMPL, ZCAN, ZFREECNT, ZCOMMAND, ZSTDERR
};

// How a data subpacket ends: the frame ends (a header follows), goes on,
// goes on and wants a ZACK, or ends and wants a ZACK.
inline constexpr char kCrcE = 'h', kCrcG = 'i', kCrcQ = 'j', kCrcW = 'k';

// ZRINIT's ZF0.
inline constexpr uint8_t kCanFdx = 0x01, kCanOvIo = 0x02, kCanFc32 = 0x20, kEscCtl = 0x40, kEsc8 = 0x80;
// ZFILE's ZF0: binary, and crash recovery (resume where the receiver's copy ends).
inline constexpr uint8_t kConvBinary = 1, kConvResume = 3;

// How long a side waits for an answer before it asks again, and how long
// it waits in all for the far end to say anything.
struct Timing {
    qint64 answerMs = 10'000;
    qint64 limitMs = 60'000;
};

// The four bytes after the type, in wire order: ZP0..ZP3, which are also
// ZF3..ZF0. A position is little-endian.
struct Head {
    uint8_t type = 0;
    std::array<uint8_t, 4> p{};
    static Head At(uint8_t type, qint64 pos);
    static Head Flags(uint8_t type, uint8_t f0, uint8_t f1 = 0);
    qint64 Pos() const { return qint64(p[0]) | qint64(p[1]) << 8 | qint64(p[2]) << 16 | qint64(p[3]) << 24; }
    uint8_t F0() const { return p[3]; }
    uint8_t F1() const { return p[2]; }
};

QByteArray HexHeader(const Head &h);
QByteArray BinaryHeader(const Head &h, bool crc32, bool escapeControls);
// The data escaped, ZDLE and end, then its check.
QByteArray Subpacket(QByteArrayView data, char end, bool crc32, bool escapeControls);
// What the user's "取消" and a declined start send: five CANs, then as many
// backspaces to wipe them off a shell's line.
QByteArray Abort();

// Takes a stream apart: headers among noise, and the data subpackets that
// follow a header the owner says has data.
class Reader {
public:
    enum class Event { None, Header, Data, BadHeader, BadData, Cancel };
    static constexpr qsizetype kMaxData = 8192;

    Event Put(char c);
    const Head &Header() const { return head_; }
    bool HeaderCrc32() const { return crc32_; }
    // After a ZFILE, ZDATA or ZSINIT header: subpackets follow.
    void ExpectData() { state_ = State::Data, data_.clear(), escaped_ = false, next_ = false, lineEnd_ = hex_; }
    // Back to looking for a header; what was in flight is dropped.
    void Hunt() { state_ = State::Hunt, escaped_ = false; }
    bool InData() const { return state_ == State::Data || state_ == State::Check; }
    QByteArrayView Data() const { return QByteArrayView(data_); }
    char End() const { return end_; }

private:
    enum class State { Hunt, Pad, PadDle, HexHeader, BinHeader, Data, Check };
    // A byte of a binary part with its escape undone; -1 while there is none,
    // -2 for a subpacket's end (end_ says which), -3 for a bad escape.
    int Unescape(char c);
    Event EndHeader();
    Event EndData();

    State state_ = State::Hunt;
    bool escaped_ = false;
    bool crc32_ = false;
    int cans_ = 0;
    Head head_;
    QByteArray part_;  // a header's bytes, or a subpacket's check
    QByteArray data_;
    char end_ = 0;
    bool next_ = false;  // the subpacket read is done: the next byte begins another
    bool hex_ = false;      // the last header was a hex one
    bool lineEnd_ = false;  // its CR, LF and XON may come before the data (sz -e's ZSINIT)
};

}  // namespace zmodem
