// SPDX-License-Identifier: MIT
#pragma once

#include "port/SettingsString.h"

#include <QSerialPort>
#include <QString>
#include <optional>

// What the driver holds for an open line, read back from the device: a
// driver may take a request with success and keep something else.
struct DriverLine {
    LineSettings line;  // line.baud 0: the system does not tell the rate
    QSerialPort::FlowControl flow = QSerialPort::NoFlowControl;
};

// Nothing where the device cannot be asked.
std::optional<DriverLine> ReadDriverLine(QSerialPort &port);

// A rate this close to the one asked for still talks to a device at that
// rate: a driver that rounds to it took the rate.
bool NearRate(qint32 asked, qint32 runs);

// The settings of asked that runs does not have, in the user's words
// ("校验位 EVEN、数据位 5"); empty when it has them all.
QString LineWords(const LineSettings &asked, const LineSettings &runs);
QString FlowWords(QSerialPort::FlowControl flow);
