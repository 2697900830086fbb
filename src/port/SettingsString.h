// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QSerialPort>
#include <optional>

// One parsed settings string such as "9600,N,8,1".
struct LineSettings {
    qint32 baud = 9600;
    QSerialPort::Parity parity = QSerialPort::NoParity;
    QSerialPort::DataBits dataBits = QSerialPort::Data8;
    QSerialPort::StopBits stopBits = QSerialPort::OneStop;

    // Bits one character takes on the line: start, data, parity, stop.
    int BitsPerCharacter() const;
    friend bool operator==(const LineSettings &, const LineSettings &) = default;
};

// A baud rate: decimal digits only, 1 to 2^31-1.
std::optional<qint32> ParseBaudRate(QByteArrayView text);

// Exactly four comma-separated fields: a positive whole baud rate, a parity
// letter N O E S M, data bits 5 to 8, stop bits 1, 1.5 or 2; nothing else.
std::optional<LineSettings> ParseSettings(QByteArrayView text);

// The string the settings lists give: baud, first letter of the parity name,
// data bits and stop bits, joined by commas with no blanks.
QByteArray BuildSettingsString(const QByteArray &baud, const QByteArray &parity, const QByteArray &dataBits,
                               const QByteArray &stopBits);
