// SPDX-License-Identifier: MIT
#include "port/Telnet.h"

namespace telnet {

void Decoder::Feed(QByteArrayView in, QByteArray &data, QList<Command> &commands) {
    for (const char ch : in) {
        const quint8 b = quint8(ch);
        switch (state_) {
            case State::Data:
                if (b == kIac) state_ = State::Iac;
                else data.append(char(b));
                break;
            case State::Iac:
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
                break;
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
                } else {
                    // SE ends it; anything else is a broken one, ended just the same.
                    commands.append(std::exchange(sub_, {}));
                    state_ = State::Data;
                }
                break;
        }
    }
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
