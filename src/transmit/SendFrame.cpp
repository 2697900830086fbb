// SPDX-License-Identifier: MIT
#include "transmit/SendFrame.h"

#include "transmit/Checksum.h"
#include "transmit/HexSend.h"

#include <QStringList>

namespace {

QByteArrayView EndingBytes(Options::LineEnding e) {
    switch (e) {
    case Options::LineEnding::None: return {};
    case Options::LineEnding::Cr: return "\r";
    case Options::LineEnding::Lf: return "\n";
    case Options::LineEnding::CrLf: return "\r\n";
    }
    return {};
}

QString EndingName(Options::LineEnding e) {
    switch (e) {
    case Options::LineEnding::None: return {};
    case Options::LineEnding::Cr: return QStringLiteral("CR");
    case Options::LineEnding::Lf: return QStringLiteral("LF");
    case Options::LineEnding::CrLf: return QStringLiteral("CR+LF");
    }
    return {};
}

QString ChecksumShort(Options::Checksum c) {
    switch (c) {
    case Options::Checksum::None: return {};
    case Options::Checksum::Sum8: return QStringLiteral("SUM8");
    case Options::Checksum::Xor8: return QStringLiteral("XOR8");
    case Options::Checksum::Crc16Modbus: return QStringLiteral("CRC16");
    }
    return {};
}

QString ChecksumName(Options::Checksum c) {
    switch (c) {
    case Options::Checksum::None: return {};
    case Options::Checksum::Sum8: return QStringLiteral("累加和 SUM8");
    case Options::Checksum::Xor8: return QStringLiteral("异或 XOR8");
    case Options::Checksum::Crc16Modbus: return QStringLiteral("CRC-16/MODBUS (低字节在前)");
    }
    return {};
}

// Appends the check of the frame's bytes; CRC-16/MODBUS low byte first, as
// Modbus puts it on the wire.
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

}  // namespace

std::optional<QByteArray> ComposeFrame(QByteArrayView text, const SendSettings &s) {
    QByteArray frame;
    if (s.hex) {
        std::optional<QByteArray> bytes = ParseHexText(text);
        if (!bytes) return std::nullopt;
        frame = std::move(*bytes);
    } else {
        const QByteArrayView ending = EndingBytes(s.ending);
        frame.reserve(text.size() + 2 + ending.size());
        frame.append(text);
    }
    if (!frame.isEmpty()) AppendChecksum(frame, s.checksum);
    if (!s.hex) frame.append(EndingBytes(s.ending));
    return frame;
}

QString SendNote(const SendSettings &s) {
    QStringList parts;
    if (s.hex) parts << QStringLiteral("HEX");
    if (s.checksum != Options::Checksum::None) parts << ChecksumShort(s.checksum);
    if (s.ending != Options::LineEnding::None) parts << EndingName(s.ending).remove(QLatin1Char('+'));
    return parts.join(QStringLiteral(" · "));
}

QString SendButtonTip(const SendSettings &s, bool decimal) {
    if (s.Plain()) return {};
    if (decimal) return QStringLiteral("发送: 十进制数 (DEC), 低位在前; HEX发送、校验和行尾不起作用");
    QString tip = s.hex ? QStringLiteral("发送: 发送区的十六进制数据") : QStringLiteral("发送: 发送区的文本");
    if (s.checksum != Options::Checksum::None) tip += QStringLiteral(" + 校验 ") + ChecksumName(s.checksum);
    if (s.ending != Options::LineEnding::None) {
        if (s.hex) tip += QStringLiteral(" (行尾 %1 只加在文本发送后)").arg(EndingName(s.ending));
        else tip += QStringLiteral(" + 行尾 ") + EndingName(s.ending);
    }
    return tip;
}

const std::optional<QByteArray> &FrameCache::Frame(uint64_t revision, QByteArrayView text, const SendSettings &s) {
    if (!valid_ || revision != revision_ || !(s == settings_)) {
        frame_ = ComposeFrame(text, s);
        valid_ = true;
        revision_ = revision;
        settings_ = s;
    }
    return frame_;
}
