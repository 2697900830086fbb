// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

#include <array>
#include <initializer_list>
#include <utility>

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

// Option negotiation by RFC 1143's Q method, each way: a request is
// answered once per change of the option's state, so two ends cannot echo
// each other for ever. A refusal is said once; an option the far end keeps
// switching on and off is held off after kMaxChanges changes.
class Negotiation {
public:
    static constexpr int kMaxChanges = 8;
    // accepted: the options this end agrees to, either way.
    explicit Negotiation(QList<quint8> accepted) : accepted_(std::move(accepted)) {}
    // This end asks for an option (kWill or kDo): what to send.
    QByteArray Ask(quint8 verb, quint8 option);
    // What to answer the far end's kWill … kDont; empty for nothing.
    QByteArray Heard(quint8 verb, quint8 option);
    // Whether the option is on: ours (we WILL) or theirs (they WILL).
    bool Ours(quint8 option) const { return us_[option].q == Q::Yes; }
    bool Theirs(quint8 option) const { return him_[option].q == Q::Yes; }

private:
    enum class Q : quint8 { No, Yes, WantNo, WantYes };
    struct Side {
        Q q = Q::No;
        bool refused = false;
        int changes = 0;
    };
    QList<quint8> accepted_;
    std::array<Side, 256> us_{}, him_{};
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
