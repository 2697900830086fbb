// SPDX-License-Identifier: MIT
#include "port/Telnet.h"

namespace telnet {

void Decoder::Feed(QByteArrayView in, QByteArray &data, QList<Command> &commands) {
    // The byte after an IAC, in the data or inside a subnegotiation.
    const auto command = [&](quint8 b) {
        if (b == kIac) {
            data.append(char(b));
            state_ = State::Data;
        } else if (b >= kWill) {
            verb_ = b;
            state_ = State::Verb;
        } else if (b == kSb) {
            state_ = State::SubOption;
        } else {
            state_ = State::Data;  // NOP, GA and the rest carry nothing for a serial line
        }
    };
    for (const char ch : in) {
        const quint8 b = quint8(ch);
        switch (state_) {
            case State::Data:
                if (b == kIac) state_ = State::Iac;
                else data.append(char(b));
                break;
            case State::Iac: command(b); break;
            case State::Verb:
                commands.append({verb_, b, {}});
                state_ = State::Data;
                break;
            case State::SubOption:
                sub_ = {kSb, b, {}};
                state_ = State::Sub;
                break;
            case State::Sub:
                if (b == kIac) state_ = State::SubIac;
                else if (sub_.data.size() < kMaxSub) sub_.data.append(char(b));
                break;
            case State::SubIac:
                if (b == kIac) {
                    if (sub_.data.size() < kMaxSub) sub_.data.append(char(b));
                    state_ = State::Sub;
                } else if (b == kSe) {
                    commands.append(std::exchange(sub_, {}));
                    state_ = State::Data;
                } else {
                    // A command inside a subnegotiation: the one it broke off
                    // lost its end and is dropped unread; the command starts
                    // what follows (a new IAC SB among them).
                    sub_ = {};
                    command(b);
                }
                break;
        }
    }
}

QByteArray Negotiation::Ask(quint8 verb, quint8 option) {
    Side &side = verb == kWill ? us_[option] : him_[option];
    if (side.q != Q::No) return {};
    side.q = Q::WantYes;
    return Negotiate(verb, option);
}

QByteArray Negotiation::Heard(quint8 verb, quint8 option) {
    const bool theirs = verb == kWill || verb == kWont;
    Side &side = theirs ? him_[option] : us_[option];
    const quint8 yes = theirs ? kDo : kWill, no = theirs ? kDont : kWont;
    if (verb == kWill || verb == kDo) {
        switch (side.q) {
            case Q::No:
                if (accepted_.contains(option) && side.changes < kMaxChanges) {
                    side.q = Q::Yes;
                    ++side.changes;
                    return Negotiate(yes, option);
                }
                if (side.refused) return {};
                side.refused = true;
                return Negotiate(no, option);
            case Q::WantYes: side.q = Q::Yes; return {};
            case Q::WantNo: side.q = Q::No; return {};  // the far end broke the rules; no answer
            case Q::Yes: return {};
        }
        return {};
    }
    switch (side.q) {
        case Q::Yes:
            side.q = Q::No;
            ++side.changes;
            return Negotiate(no, option);
        case Q::WantYes:
        case Q::WantNo: side.q = Q::No; return {};
        case Q::No: return {};
    }
    return {};
}

QByteArray Escape(QByteArrayView bytes) {
    QByteArray out;
    out.reserve(bytes.size() + 16);
    qsizetype from = 0;
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        if (quint8(bytes[i]) != kIac) continue;
        out.append(bytes.sliced(from, i + 1 - from));
        out.append(char(kIac));
        from = i + 1;
    }
    out.append(bytes.sliced(from));
    return out;
}

QByteArray Negotiate(quint8 verb, quint8 option) {
    return Bytes({kIac, verb, option});
}

QByteArray ComPort(quint8 command, QByteArrayView value) {
    QByteArray out = Bytes({kIac, kSb, kComPort, command});
    out.append(Escape(value));
    out.append(char(kIac));
    out.append(char(kSe));
    return out;
}

}  // namespace telnet
