// SPDX-License-Identifier: MIT
#include "plot/SampleStore.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr SampleStore::Range kEmpty{kInf, -kInf};
// Enough for any ring a machine can hold; the block levels' array is sized for it.
constexpr qint64 kMaxCapacity = qint64(1) << 31;

// NaN compares false both ways, so it never becomes a bound.
inline void Include(SampleStore::Range &r, double v) {
    if (v < r.min) r.min = v;
    if (v > r.max) r.max = v;
}
inline void Include(SampleStore::Range &r, const SampleStore::Range &o) {
    if (o.min < r.min) r.min = o.min;
    if (o.max > r.max) r.max = o.max;
}

}  // namespace

// The ring of values and, per level, a ring of block ranges. Level k's block
// j covers indices [j*16^k, (j+1)*16^k) and sits at j mod its ring's length,
// which is long enough that no two blocks touching the held samples share a
// slot. Only a block wholly inside the held samples is ever read, so a block
// whose oldest points are dropped may keep their bounds.
struct SampleStore::Channel {
    std::unique_ptr<double[]> values;
    std::array<std::unique_ptr<Range[]>, 8> blocks;
};

SampleStore::SampleStore(qint64 capacity) { SetCapacity(capacity); }

SampleStore::~SampleStore() = default;

void SampleStore::SetCapacity(qint64 capacity) {
    capacity_ = std::clamp<qint64>(capacity, 1, kMaxCapacity);
    levels_ = 0;
    for (qint64 size = kFanout; size <= capacity_ && levels_ < int(blockSlots_.size()); size *= kFanout)
        blockSlots_[levels_++] = capacity_ / size + 2;
    Clear();
}

void SampleStore::Clear() {
    size_ = 0;
    end_ = 0;
    channels_ = 0;
    channel_.clear();
    // Left unwritten: the pages are only taken as samples fill them.
    times_ = std::make_unique_for_overwrite<qint64[]>(std::size_t(capacity_));
}

void SampleStore::AddChannels(int count) {
    while (channels_ < count) {
        auto c = std::make_unique<Channel>();
        c->values = std::make_unique_for_overwrite<double[]>(std::size_t(capacity_));
        for (qint64 i = First(); i < end_; ++i) c->values[std::size_t(Slot(i))] = kNan;
        for (int k = 0; k < levels_; ++k) {
            c->blocks[k] = std::make_unique_for_overwrite<Range[]>(std::size_t(blockSlots_[k]));
            std::fill_n(c->blocks[k].get(), blockSlots_[k], kEmpty);
        }
        channel_.push_back(std::move(c));
        ++channels_;
    }
}

void SampleStore::Append(const Sample &sample) {
    const int n = int(std::min<std::size_t>(sample.values.size(), Sample::kMaxChannels));
    if (n > channels_) AddChannels(n);
    const qint64 index = end_;
    const std::size_t slot = std::size_t(Slot(index));
    times_[slot] = size_ > 0 ? std::max(sample.timeMs, Time(index - 1)) : sample.timeMs;
    const bool starts = index % kFanout == 0;
    const std::size_t block = levels_ > 0 ? std::size_t(index / kFanout % blockSlots_[0]) : 0;
    for (int ch = 0; ch < channels_; ++ch) {
        const double v = ch < n ? sample.values[std::size_t(ch)] : kNan;
        Channel &c = *channel_[std::size_t(ch)];
        c.values[slot] = v;
        if (levels_ == 0) continue;
        Range &r = c.blocks[0][block];
        if (starts) r = kEmpty;
        Include(r, v);
    }
    ++end_;
    size_ = std::min(size_ + 1, capacity_);
    if (end_ % kFanout == 0) FoldLevels(index);
}

// The level-1 block ending at index is whole: fold it into the level above,
// and so on while each is whole in turn.
void SampleStore::FoldLevels(qint64 index) {
    qint64 child = index / kFanout;
    for (int k = 1; k < levels_; ++k) {
        const std::size_t from = std::size_t(child % blockSlots_[k - 1]);
        const qint64 parent = child / kFanout;
        const std::size_t to = std::size_t(parent % blockSlots_[k]);
        const bool starts = child % kFanout == 0;
        for (const auto &c : channel_) {
            Range &r = c->blocks[k][to];
            if (starts) r = c->blocks[k - 1][from];
            else Include(r, c->blocks[k - 1][from]);
        }
        if (child % kFanout != kFanout - 1) return;
        child = parent;
    }
}

qint64 SampleStore::Time(qint64 index) const { return times_[std::size_t(Slot(index))]; }

double SampleStore::Value(int channel, qint64 index) const {
    return channel_[std::size_t(channel)]->values[std::size_t(Slot(index))];
}

qint64 SampleStore::IndexAtTime(qint64 timeMs) const {
    qint64 lo = First(), hi = end_;
    while (lo < hi) {
        const qint64 mid = lo + (hi - lo) / 2;
        if (Time(mid) < timeMs) lo = mid + 1;
        else hi = mid;
    }
    return lo;
}

// Bottom up: at each level take the items before the first whole block of the
// next level and after the last, then go up with what is left between.
void SampleStore::Fold(const Channel &c, qint64 from, qint64 to, Range &r) const {
    qint64 lo = from, hi = to;
    while (lo < hi && (levels_ == 0 || lo % kFanout != 0)) Include(r, c.values[std::size_t(Slot(lo++))]);
    while (lo < hi && hi % kFanout != 0) Include(r, c.values[std::size_t(Slot(--hi))]);
    for (int k = 0; k < levels_ && lo < hi; ++k) {
        lo /= kFanout;
        hi /= kFanout;
        const Range *blocks = c.blocks[k].get();
        const qint64 slots = blockSlots_[k];
        const bool top = k + 1 == levels_;
        while (lo < hi && (top || lo % kFanout != 0)) Include(r, blocks[lo++ % slots]);
        while (lo < hi && hi % kFanout != 0) Include(r, blocks[--hi % slots]);
    }
}

SampleStore::Range SampleStore::MinMax(int channel, qint64 from, qint64 to) const {
    Range r = kEmpty;
    from = std::max(from, First());
    to = std::min(to, end_);
    if (channel >= 0 && channel < channels_ && from < to) Fold(*channel_[std::size_t(channel)], from, to, r);
    return r;
}

void SampleStore::MinMax(int channel, qint64 from, qint64 to, std::span<Range> columns) const {
    std::fill(columns.begin(), columns.end(), kEmpty);
    from = std::max(from, First());
    to = std::min(to, end_);
    if (channel < 0 || channel >= channels_ || from >= to || columns.empty()) return;
    const Channel &c = *channel_[std::size_t(channel)];
    const qint64 n = to - from, count = qint64(columns.size());
    for (qint64 col = 0; col < count; ++col) {
        // n is at most 2^31, so the product cannot overflow.
        const qint64 a = from + col * n / count, b = from + (col + 1) * n / count;
        if (a < b) Fold(c, a, b, columns[std::size_t(col)]);
    }
}

void SampleStore::MinMaxByTime(int channel, qint64 fromMs, qint64 toMs, std::span<Range> columns) const {
    std::fill(columns.begin(), columns.end(), kEmpty);
    if (channel < 0 || channel >= channels_ || fromMs >= toMs || columns.empty() || size_ == 0) return;
    const Channel &c = *channel_[std::size_t(channel)];
    const double width = (double(toMs) - double(fromMs)) / double(columns.size());
    // Column bounds as indices, found by galloping on from the bound before:
    // a bound costs the log of its column's width, not of everything held.
    auto firstAtOrAfter = [this](qint64 start, double t) {
        qint64 lo = start, step = 1, hi = start;
        while (hi < end_ && double(Time(hi)) < t) {
            lo = hi + 1;
            hi = std::min(end_, hi + step);
            step *= 2;
        }
        while (lo < hi) {
            const qint64 mid = lo + (hi - lo) / 2;
            if (double(Time(mid)) < t) lo = mid + 1;
            else hi = mid;
        }
        return lo;
    };
    qint64 a = firstAtOrAfter(First(), double(fromMs));
    for (std::size_t col = 0; col < columns.size() && a < end_; ++col) {
        const double bound = col + 1 == columns.size() ? double(toMs) : double(fromMs) + width * double(col + 1);
        const qint64 b = firstAtOrAfter(a, bound);
        if (a < b) Fold(c, a, b, columns[col]);
        a = b;
    }
}
