// SPDX-License-Identifier: MIT
#pragma once

#include "base/Options.h"
#include <QByteArray>
#include <QByteArrayView>
#include <cstdint>

// The checks a frame may carry after its bytes, for the send box, the plot's
// frames and the transfers alike.
uint8_t Sum8(QByteArrayView bytes);  // the bytes added, modulo 256
uint8_t Xor8(QByteArrayView bytes);
uint16_t Crc16Modbus(QByteArrayView bytes);  // reflected 0x8005, from 0xFFFF
uint16_t Crc16Xmodem(QByteArrayView bytes);  // poly 0x1021, from 0, no reflection
// CRC-32 (reflected 0xEDB88320) run on from crc, not complemented: a caller
// starts from ~0 and complements at its end, as ZMODEM does.
uint32_t Crc32(QByteArrayView bytes, uint32_t crc = 0xFFFFFFFF);
