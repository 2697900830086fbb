// SPDX-License-Identifier: MIT
#include "plot/FrameReader.h"

#include "transmit/Checksum.h"

#include <bit>
#include <cstring>

int FrameFormat::FieldSize(Field f) {
    switch (f) {
    case Field::Int8:
    case Field::UInt8: return 1;
    case Field::Int16:
    case Field::UInt16: return 2;
    case Field::Int32:
    case Field::UInt32:
    case Field::Float32: return 4;
    }
    return 1;
}

int FrameFormat::CheckSize(Check c) {
    switch (c) {
    case Check::None: return 0;
    case Check::Sum8:
    case Check::Xor8: return 1;
    case Check::Crc16Modbus: return 2;
    }
    return 0;
}

int FrameFormat::FieldCount() const { return std::min(int(fields.size()), int(Sample::kMaxChannels)); }

int FrameFormat::Length() const {
    int n = int(header.size()) + CheckSize(check);
    for (int i = 0; i < FieldCount(); ++i) n += FieldSize(fields[std::size_t(i)]);
    return n;
}

FrameReader::FrameReader(FrameFormat format)
    : format_(std::move(format)), fieldCount_(format_.FieldCount()), length_(std::size_t(format_.Length())) {
    held_.reserve(4096);
}

void FrameReader::Reset() {
    start_ += qint64(held_.size());
    held_.clear();
}

// The first place at or after from where the header starts, or begins and
// runs off the end of what is held; held_.size() when there is none.
std::size_t FrameReader::FindHeader(std::size_t from) const {
    const std::size_t h = std::size_t(format_.header.size()), n = held_.size();
    if (h == 0) return from;
    const char first = format_.header[0];
    for (std::size_t i = from; i < n; ++i) {
        const void *at = std::memchr(held_.data() + i, first, n - i);
        if (!at) return n;
        i = std::size_t(static_cast<const char *>(at) - held_.data());
        if (std::memcmp(held_.data() + i, format_.header.constData(), std::min(h, n - i)) == 0) return i;
    }
    return n;
}

bool FrameReader::CheckPasses(const uint8_t *frame) const {
    const std::size_t size = length_ - std::size_t(FrameFormat::CheckSize(format_.check));
    const std::size_t skip = format_.checkHeader ? 0 : std::size_t(format_.header.size());
    const QByteArrayView covered(frame + skip, qsizetype(size - skip));
    const uint8_t *sum = frame + size;
    switch (format_.check) {
    case FrameFormat::Check::None: return true;
    case FrameFormat::Check::Sum8: return Sum8(covered) == sum[0];
    case FrameFormat::Check::Xor8: return Xor8(covered) == sum[0];
    case FrameFormat::Check::Crc16Modbus: return Crc16Modbus(covered) == uint16_t(sum[0] | sum[1] << 8);
    }
    return false;
}

void FrameReader::Take(const uint8_t *frame, qint64 timeMs) {
    const uint8_t *p = frame + format_.header.size();
    const bool big = format_.bigEndian;
    for (int i = 0; i < fieldCount_; ++i) {
        const FrameFormat::Field f = format_.fields[std::size_t(i)];
        const int size = FrameFormat::FieldSize(f);
        uint32_t u = 0;
        for (int b = 0; b < size; ++b) u |= uint32_t(p[big ? size - 1 - b : b]) << (8 * b);
        p += size;
        double v = 0;
        switch (f) {
        case FrameFormat::Field::Int8: v = int8_t(u); break;
        case FrameFormat::Field::UInt8: v = uint8_t(u); break;
        case FrameFormat::Field::Int16: v = int16_t(u); break;
        case FrameFormat::Field::UInt16: v = uint16_t(u); break;
        case FrameFormat::Field::Int32: v = int32_t(u); break;
        case FrameFormat::Field::UInt32: v = u; break;
        case FrameFormat::Field::Float32: v = std::bit_cast<float>(u); break;
        }
        values_[std::size_t(i)] = v;
    }
    Emit(timeMs, values_.data(), fieldCount_);
}

void FrameReader::Feed(const char *data, std::size_t size, qint64 timeMs) {
    if (fieldCount_ == 0) return;  // frames of no value are no samples
    if (size > 0) held_.append(data, size);
    std::size_t pos = 0;
    for (;;) {
        const std::size_t at = FindHeader(pos);
        if (held_.size() - at < length_) {
            pos = at;
            break;
        }
        const auto *frame = reinterpret_cast<const uint8_t *>(held_.data() + at);
        if (CheckPasses(frame)) {
            Take(frame, timeMs);
            pos = at + length_;
            continue;
        }
        const qint64 offset = start_ + qint64(at);
        if (offset >= badEnd_) {
            CountBad();
            badEnd_ = offset + qint64(length_);
        }
        pos = at + 1;
    }
    held_.erase(0, pos);
    start_ += qint64(pos);
}
