// SPDX-License-Identifier: MIT
#include "transfer/Modem.h"

namespace modem {

QByteArray Frame(uint8_t number, QByteArrayView data, int size, Check check, char pad) {
    QByteArray f;
    f.reserve(3 + size + 2);
    f.append(size == 1024 ? kStx : kSoh);
    f.append(char(number));
    f.append(char(255 - number));
    f.append(data.first(std::min<qsizetype>(data.size(), size)));
    f.append(size - std::min<qsizetype>(data.size(), size), pad);
    const QByteArrayView body = QByteArrayView(f).sliced(3, size);
    if (check == Check::Crc) {
        const uint16_t crc = Crc16Xmodem(body);
        f.append(char(crc >> 8));
        f.append(char(crc & 0xFF));
    } else {
        f.append(char(Sum8(body)));
    }
    return f;
}

QByteArray Abort() { return QByteArray(8, kCan); }

void Engine::Cancel(qint64 nowMs) {
    if (finished_) return;
    Put(Abort());
    End(Outcome::Cancelled, nowMs);
}

void Engine::Fail(const QString &reason, qint64 nowMs, bool tellFarEnd) {
    if (finished_) return;
    if (tellFarEnd) Put(Abort());
    End(Outcome::Failed, nowMs, reason);
}

void Engine::End(Outcome::Result result, qint64 nowMs, QString reason) {
    if (finished_) return;
    finished_ = true;
    outcome_.result = result;
    outcome_.bytes = progress_.bytes;
    outcome_.ms = nowMs - startMs_;
    outcome_.retries = progress_.retries;
    outcome_.block = progress_.block;
    outcome_.reason = std::move(reason);
    deadline_ = INT64_MAX;
    Stopped();
}

}  // namespace modem
