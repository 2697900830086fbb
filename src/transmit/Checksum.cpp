// SPDX-License-Identifier: MIT
#include "transmit/Checksum.h"

#include <array>

namespace {

constexpr std::array<uint16_t, 256> MakeCrcTable() {
    std::array<uint16_t, 256> t{};
    for (int i = 0; i < 256; ++i) {
        uint16_t c = uint16_t(i);
        for (int k = 0; k < 8; ++k) c = c & 1 ? uint16_t(c >> 1 ^ 0xA001) : uint16_t(c >> 1);
        t[i] = c;
    }
    return t;
}
constexpr std::array<uint16_t, 256> kCrcTable = MakeCrcTable();

}  // namespace

uint8_t Sum8(QByteArrayView bytes) {
    uint8_t s = 0;
    for (const char c : bytes) s = uint8_t(s + uint8_t(c));
    return s;
}

uint8_t Xor8(QByteArrayView bytes) {
    uint8_t x = 0;
    for (const char c : bytes) x ^= uint8_t(c);
    return x;
}

uint16_t Crc16Modbus(QByteArrayView bytes) {
    uint16_t crc = 0xFFFF;
    for (const char c : bytes) crc = uint16_t(crc >> 8 ^ kCrcTable[(crc ^ uint8_t(c)) & 0xFF]);
    return crc;
}

void AppendChecksum(QByteArray &frame, Options::Checksum sum) {
    switch (sum) {
    case Options::Checksum::None: return;
    case Options::Checksum::Sum8: frame.append(char(Sum8(frame))); return;
    case Options::Checksum::Xor8: frame.append(char(Xor8(frame))); return;
    case Options::Checksum::Crc16Modbus: {
        const uint16_t crc = Crc16Modbus(frame);
        frame.append(char(crc & 0xFF));
        frame.append(char(crc >> 8));
        return;
    }
    }
}
