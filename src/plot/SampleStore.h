// SPDX-License-Identifier: MIT
#pragma once

#include "plot/Sample.h"

#include <QtGlobal>

#include <array>
#include <memory>
#include <span>
#include <vector>

// The samples a plot holds: the newest Capacity() of them, the oldest dropped
// as new ones come. Every sample appended since the last Clear() has an index
// (0, 1, 2, ...), which it keeps while it is held: First() is the oldest held,
// End() one past the newest. A held point costs 8 bytes for the value and about
// one more for the min/max blocks; each sample's time costs 8 more.
//
// Drawing asks for each pixel column's minimum and maximum: the store keeps
// those of blocks of 16, 256, 4096 ... samples, so a column costs at most 30
// reads per level of the blocks (log16 of its width), never a read of each of
// its points.
//
// Not thread-safe: one thread appends and asks.
class SampleStore {
public:
    static constexpr qint64 kDefaultCapacity = 1'000'000;
    static constexpr int kFanout = 16;

    // The least and greatest value of a stretch; Empty() when it had no
    // value (no samples, or only NaN). Infinities count as values.
    struct Range {
        double min;
        double max;
        bool Empty() const { return !(min <= max); }
    };

    explicit SampleStore(qint64 capacity = kDefaultCapacity);
    ~SampleStore();
    SampleStore(const SampleStore &) = delete;
    SampleStore &operator=(const SampleStore &) = delete;

    // Drops every sample (indices start again at 0) and holds up to capacity
    // (at least 1) from now on.
    void SetCapacity(qint64 capacity);
    void Clear();

    // Channels past the sample's values hold NaN for it; a sample with more
    // values than any before adds channels (the older samples hold NaN in
    // them), up to Sample::kMaxChannels. Times are kept non-decreasing: one
    // earlier than the sample before takes that sample's time.
    void Append(const Sample &sample);

    qint64 Capacity() const { return capacity_; }
    qint64 First() const { return end_ - size_; }
    qint64 End() const { return end_; }
    qint64 Size() const { return size_; }
    qint64 Dropped() const { return First(); }
    int Channels() const { return channels_; }
    // Points held: samples times channels.
    qint64 Points() const { return size_ * channels_; }
    // The memory taken for the times, the values and the blocks; a page is
    // only taken as samples first fill it, so a ring not yet full takes less.
    qint64 Bytes() const;

    // index in [First(), End()); channel in [0, Channels()).
    qint64 Time(qint64 index) const;
    double Value(int channel, qint64 index) const;

    // The first held index whose time is at least timeMs (End() if none).
    qint64 IndexAtTime(qint64 timeMs) const;

    // The samples [from, to), clamped to what is held, split into
    // columns.size() stretches: column c holds indices
    // [from + c*n/N, from + (c+1)*n/N), n = to - from, N = columns.size(), so
    // each sample is in exactly one column (some columns are empty when
    // n < N). Each column gets the channel's least and greatest value there.
    void MinMax(int channel, qint64 from, qint64 to, std::span<Range> columns) const;
    // The same over times [fromMs, toMs): column c holds the samples whose
    // time t has fromMs + c*w <= t < fromMs + (c+1)*w, w = (toMs - fromMs)/N.
    void MinMaxByTime(int channel, qint64 fromMs, qint64 toMs, std::span<Range> columns) const;
    // The same in two steps, so the bounds are found once for all channels:
    // bounds (N+1 of them) gets each column's first index by time, then
    // MinMax takes column c as [bounds[c], bounds[c+1]).
    void TimeBounds(qint64 fromMs, qint64 toMs, std::span<qint64> bounds) const;
    void MinMax(int channel, std::span<const qint64> bounds, std::span<Range> columns) const;
    // One stretch: the channel's least and greatest value over [from, to).
    Range MinMax(int channel, qint64 from, qint64 to) const;

private:
    struct Channel;
    void AddChannels(int count);
    void FoldLevels(qint64 index);
    void Fold(const Channel &c, qint64 from, qint64 to, Range &r) const;
    qint64 Slot(qint64 index) const { return index % capacity_; }

    qint64 capacity_ = 0;
    qint64 size_ = 0;
    qint64 end_ = 0;
    int channels_ = 0;
    int levels_ = 0;  // block levels above the points: 16, 256, ... samples a block
    std::array<qint64, 8> blockSlots_{};  // ring length of each level's blocks
    std::unique_ptr<qint64[]> times_;
    std::vector<std::unique_ptr<Channel>> channel_;
};
