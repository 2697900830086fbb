// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

#include <initializer_list>

// Telnet as RFC 2217's COM-PORT-OPTION uses it: the byte stream with its
// commands taken out, and the commands to send.
namespace telnet {

enum : quint8 {
    kSe = 240, kSb = 250, kWill = 251, kWont = 252, kDo = 253, kDont = 254, kIac = 255,
    kBinary = 0, kSga = 3, kComPort = 44,
};

// What the far end said besides data: an option's WILL/WONT/DO/DONT, or a
// subnegotiation (option, then its bytes, unescaped).
struct Command {
    quint8 verb = 0;  // kWill … kDont, or kSb
    quint8 option = 0;
    QByteArray data;
    bool operator==(const Command &) const = default;
};

// Takes the commands out of what arrives, across pieces split anywhere. A
// subnegotiation longer than kMaxSub is cut there: a server that never ends
// one cannot make it grow.
class Decoder {
public:
    static constexpr qsizetype kMaxSub = 64;
    void Feed(QByteArrayView in, QByteArray &data, QList<Command> &commands);

private:
    enum class State { Data, Iac, Verb, Sub, SubIac, SubOption } state_ = State::Data;
    quint8 verb_ = 0;
    Command sub_;
};

inline QByteArray Bytes(std::initializer_list<quint8> bytes) {
    QByteArray out;
    for (const quint8 b : bytes) out.append(char(b));
    return out;
}

// Every 0xFF doubled.
QByteArray Escape(QByteArrayView bytes);
QByteArray Negotiate(quint8 verb, quint8 option);
// IAC SB COM-PORT-OPTION command value… IAC SE.
QByteArray ComPort(quint8 command, QByteArrayView value);

}  // namespace telnet
