// SPDX-License-Identifier: MIT
#pragma once

#include "base/Options.h"

#include <QByteArray>
#include <QByteArrayView>
#include <cstdint>

// The checks a frame may carry after its bytes.
uint8_t Sum8(QByteArrayView bytes);  // the bytes added, modulo 256
uint8_t Xor8(QByteArrayView bytes);
uint16_t Crc16Modbus(QByteArrayView bytes);  // reflected 0x8005, from 0xFFFF

// Appends the check of the frame's bytes; CRC-16/MODBUS low byte first, as
// Modbus puts it on the wire.
void AppendChecksum(QByteArray &frame, Options::Checksum sum);
