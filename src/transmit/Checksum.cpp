// SPDX-License-Identifier: MIT
#include "transmit/Checksum.h"

#include <array>

namespace {

// A byte's CRC over the polynomial: a reflected CRC shifts out of its low
// bit (poly given reflected), the others out of their high bit.
template <class Crc, Crc kPoly, bool kReflected>
constexpr std::array<Crc, 256> MakeCrcTable() {
    constexpr int kTop = 8 * sizeof(Crc) - 1;
    std::array<Crc, 256> t{};
    for (int i = 0; i < 256; ++i) {
        Crc c = kReflected ? Crc(i) : Crc(Crc(i) << (kTop - 7));
        for (int k = 0; k < 8; ++k) {
            if (kReflected) c = c & 1 ? Crc(c >> 1 ^ kPoly) : Crc(c >> 1);
            else c = c >> kTop & 1 ? Crc(c << 1 ^ kPoly) : Crc(c << 1);
        }
        t[i] = c;
    }
    return t;
}
constexpr auto kModbusTable = MakeCrcTable<uint16_t, 0xA001, true>();
constexpr auto kXmodemTable = MakeCrcTable<uint16_t, 0x1021, false>();
constexpr auto kCrc32Table = MakeCrcTable<uint32_t, 0xEDB88320, true>();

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
    for (const char c : bytes) crc = uint16_t(crc >> 8 ^ kModbusTable[(crc ^ uint8_t(c)) & 0xFF]);
    return crc;
}

uint16_t Crc16Xmodem(QByteArrayView bytes) {
    uint16_t crc = 0;
    for (const char c : bytes) crc = uint16_t(crc << 8 ^ kXmodemTable[(crc >> 8 ^ uint8_t(c)) & 0xFF]);
    return crc;
}

uint32_t Crc32(QByteArrayView bytes, uint32_t crc) {
    for (const char c : bytes) crc = kCrc32Table[(crc ^ uint8_t(c)) & 0xFF] ^ (crc >> 8);
    return crc;
}
