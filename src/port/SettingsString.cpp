// SPDX-License-Identifier: MIT
#include "port/SettingsString.h"

#include <QList>
#include <limits>

std::optional<qint32> ParseBaudRate(QByteArrayView field) {
    if (field.isEmpty() || field.size() > 10) return std::nullopt;
    qint64 value = 0;
    for (char c : field) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    if (value <= 0 || value > std::numeric_limits<qint32>::max()) return std::nullopt;
    return qint32(value);
}

int LineSettings::BitsPerCharacter() const {
    const int stop = stopBits == QSerialPort::OneStop ? 1 : 2;  // 1.5 rounds up
    return 1 + int(dataBits) + (parity == QSerialPort::NoParity ? 0 : 1) + stop;
}

std::optional<LineSettings> ParseSettings(QByteArrayView text) {
    const QList<QByteArray> fields = text.toByteArray().split(',');
    if (fields.size() != 4) return std::nullopt;
    LineSettings s;

    const auto baud = ParseBaudRate(fields[0]);
    if (!baud) return std::nullopt;
    s.baud = *baud;

    if (fields[1].size() != 1) return std::nullopt;
    switch (fields[1][0]) {
    case 'N': s.parity = QSerialPort::NoParity; break;
    case 'O': s.parity = QSerialPort::OddParity; break;
    case 'E': s.parity = QSerialPort::EvenParity; break;
    case 'S': s.parity = QSerialPort::SpaceParity; break;
    case 'M': s.parity = QSerialPort::MarkParity; break;
    default: return std::nullopt;
    }

    if (fields[2].size() != 1 || fields[2][0] < '5' || fields[2][0] > '8') return std::nullopt;
    s.dataBits = QSerialPort::DataBits(fields[2][0] - '0');

    if (fields[3] == "1") s.stopBits = QSerialPort::OneStop;
    else if (fields[3] == "1.5") s.stopBits = QSerialPort::OneAndHalfStop;
    else if (fields[3] == "2") s.stopBits = QSerialPort::TwoStop;
    else return std::nullopt;
    return s;
}

QByteArray BuildSettingsString(const QByteArray &baud, const QByteArray &parity, const QByteArray &dataBits,
                               const QByteArray &stopBits) {
    return baud + ',' + parity.left(1) + ',' + dataBits + ',' + stopBits;
}
