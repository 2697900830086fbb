// SPDX-License-Identifier: MIT
#pragma once

#include "plot/SampleReader.h"

#include <array>
#include <string>

// VOFA+ JustFloat: each frame is its channels' float32 values, little
// endian, then the tail 00 00 80 7F (which is +inf, so a value of +inf looks
// like a tail). The channel count comes from the first frame's length, read
// from one tail to the next at the values' 4-byte steps; from then on each
// frame must end in a tail at that length, or it is counted bad and the
// reader finds the next tail at any offset and learns the length again. A
// frame whose tail is off the values' 4-byte steps lost bytes and is bad.
// Before the first tail the reader cannot tell where a frame begins: what
// comes first is taken as a frame only when the frame after it has the same
// length, so a frame cut at the start is dropped, not misread.
class JustFloatReader final : public SampleReader {
public:
    JustFloatReader();

    void Feed(const char *data, std::size_t size, qint64 timeMs) override;
    void Reset() override;
    int Channels() const { return int(length_ / 4); }

private:
    enum class State : uint8_t { First, Lost, Learning, Locked };
    bool TailAt(std::size_t at) const;
    std::size_t FindTail(std::size_t from, std::size_t reach, bool &looked) const;
    void Take(std::size_t at, std::size_t length, qint64 timeMs);

    State state_ = State::First;
    std::size_t length_ = 0;  // bytes of values in a frame, once learnt
    std::string held_;
    std::array<double, Sample::kMaxChannels> values_;
};
