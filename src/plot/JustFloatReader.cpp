// SPDX-License-Identifier: MIT
#include "plot/JustFloatReader.h"

#include <bit>
#include <cstdint>
#include <cstring>

namespace {

constexpr char kTail[4] = {0x00, 0x00, char(0x80), 0x7F};
constexpr std::size_t kMaxValues = std::size_t(Sample::kMaxChannels) * 4;

}  // namespace

JustFloatReader::JustFloatReader() { held_.reserve(4096); }

void JustFloatReader::Reset() {
    held_.clear();
    state_ = State::First;
    length_ = 0;
}

bool JustFloatReader::TailAt(std::size_t at) const { return std::memcmp(held_.data() + at, kTail, 4) == 0; }

void JustFloatReader::Take(std::size_t at, std::size_t length, qint64 timeMs) {
    const auto *p = reinterpret_cast<const uint8_t *>(held_.data() + at);
    const int count = int(length / 4);
    for (int i = 0; i < count; ++i, p += 4)
        values_[std::size_t(i)] = std::bit_cast<float>(uint32_t(p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24));
    Emit(timeMs, values_.data(), count);
}

// The first tail at from or up to reach bytes after it; npos if none, or
// if the bytes held end before all of them could be looked at (waiting).
std::size_t JustFloatReader::FindTail(std::size_t from, std::size_t reach, bool &looked) const {
    const std::size_t n = held_.size();
    const std::size_t last = std::min(from + reach, n < 4 ? 0 : n - 4);
    for (std::size_t at = from; at <= last && at + 4 <= n; ++at)
        if (TailAt(at)) return at;
    looked = from + reach + 4 <= n;
    return std::string::npos;
}

void JustFloatReader::Feed(const char *data, std::size_t size, qint64 timeMs) {
    if (size > 0) held_.append(data, size);
    const std::size_t n = held_.size();
    std::size_t pos = 0;
    for (;;) {
        bool looked = false;
        if (state_ == State::Locked) {
            if (n - pos < length_ + 4) break;
            if (TailAt(pos + length_)) {
                Take(pos, length_, timeMs);
                pos += length_ + 4;
                continue;
            }
            CountBad();
            state_ = State::Lost;
            continue;
        }
        if (state_ == State::Lost) {
            const std::size_t at = FindTail(pos, n, looked);
            if (at == std::string::npos) {
                pos = std::max(pos, n < 3 ? 0 : n - 3);
                break;
            }
            pos = at + 4;
            state_ = State::Learning;
            continue;
        }
        // First or Learning: the next tail gives the frame's length.
        const std::size_t at = FindTail(pos, kMaxValues, looked);
        if (at == std::string::npos) {
            if (!looked) break;
            if (state_ == State::Learning) CountBad();
            state_ = State::Lost;
            continue;
        }
        const std::size_t k = at - pos;
        if (state_ == State::First) {
            // What came first is a frame only if the next ends where one of
            // its length would; else it is the end of one cut short.
            if (k > 0 && k % 4 == 0) {
                const std::size_t next = at + 4 + k;
                if (next + 4 > n) break;
                if (TailAt(next)) {
                    Take(pos, k, timeMs);
                    length_ = k;
                    pos = at + 4;
                    state_ = State::Locked;
                    continue;
                }
            }
            pos = at + 4;
            state_ = State::Learning;
            continue;
        }
        // A tail right after a tail has no values to take; one off the
        // values' steps ends a frame that lost bytes.
        if (k % 4 != 0) CountBad();
        else if (k > 0) {
            Take(pos, k, timeMs);
            length_ = k;
            state_ = State::Locked;
        }
        pos = at + 4;
    }
    held_.erase(0, pos);
}
