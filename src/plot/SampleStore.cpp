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

// NaN compares false both ways, so it never becomes a bound. Written as
// selects, they compile to minsd/maxsd, with no branch to mispredict.
inline double Low(double bound, double v) { return v < bound ? v : bound; }
inline double High(double bound, double v) { return v > bound ? v : bound; }
inline void Include(SampleStore::Range &r, double v) {
    r.min = Low(r.min, v);
    r.max = High(r.max, v);
}
inline void Include(SampleStore::Range &r, const SampleStore::Range &o) {
    r.min = Low(r.min, o.min);
    r.max = High(r.max, o.max);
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

qint64 SampleStore::Bytes() const {
    qint64 channel = capacity_ * qint64(sizeof(double));
    for (int k = 0; k < levels_; ++k) channel += blockSlots_[k] * qint64(sizeof(Range));
    return capacity_ * qint64(sizeof(qint64)) + channels_ * channel;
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

namespace {

// Items [from, to) of a ring of length slots: one division, then at most
// two runs that follow the memory.
template <class T>
void IncludeRun(const T *ring, qint64 slots, qint64 from, qint64 to, SampleStore::Range &r) {
    if (from >= to) return;
    qint64 slot = from % slots;
    qint64 count = to - from;
    SampleStore::Range local = r;  // in registers, not through the reference
    while (count > 0) {
        const qint64 run = std::min(count, slots - slot);
        for (const T *p = ring + slot, *end = p + run; p != end; ++p) Include(local, *p);
        count -= run;
        slot = 0;
    }
    r = local;
}

qint64 RoundUp(qint64 i, qint64 step) { return (i + step - 1) / step * step; }

}  // namespace

// Bottom up: at each level take the items before the first whole block of the
// next level and after the last, then go up with what is left between.
void SampleStore::Fold(const Channel &c, qint64 from, qint64 to, Range &r) const {
    if (levels_ == 0) return IncludeRun(c.values.get(), capacity_, from, to, r);
    qint64 lo = std::min(RoundUp(from, kFanout), to), hi = std::max(to / kFanout * kFanout, lo);
    IncludeRun(c.values.get(), capacity_, from, lo, r);
    IncludeRun(c.values.get(), capacity_, hi, to, r);
    for (int k = 0; k < levels_ && lo < hi; ++k) {
        lo /= kFanout;
        hi /= kFanout;
        const Range *blocks = c.blocks[k].get();
        const qint64 slots = blockSlots_[k];
        if (k + 1 == levels_) return IncludeRun(blocks, slots, lo, hi, r);
        const qint64 a = std::min(RoundUp(lo, kFanout), hi), b = std::max(hi / kFanout * kFanout, a);
        IncludeRun(blocks, slots, lo, a, r);
        IncludeRun(blocks, slots, b, hi, r);
        lo = a;
        hi = b;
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

void SampleStore::TimeBounds(qint64 fromMs, qint64 toMs, std::span<qint64> bounds) const {
    if (bounds.empty()) return;
    const std::size_t columns = bounds.size() - 1;
    const double width = columns ? (double(toMs) - double(fromMs)) / double(columns) : 0;
    // Held indices are at most one ring apart, so a slot is one subtraction
    // away from the oldest's, not a division.
    const qint64 first = First(), firstSlot = size_ ? Slot(first) : 0;
    auto timeAt = [&](qint64 i) {
        qint64 slot = firstSlot + (i - first);
        if (slot >= capacity_) slot -= capacity_;
        return double(times_[std::size_t(slot)]);
    };
    // Each bound by galloping on from the one before: it costs the log of
    // its column's width, not of everything held.
    auto firstAtOrAfter = [&](qint64 start, double t) {
        qint64 lo = start, hi = start, step = 1;
        while (hi < end_ && timeAt(hi) < t) {
            lo = hi + 1;
            hi = std::min(end_, hi + step);
            step *= 2;
        }
        while (lo < hi) {
            const qint64 mid = lo + (hi - lo) / 2;
            if (timeAt(mid) < t) lo = mid + 1;
            else hi = mid;
        }
        return lo;
    };
    qint64 at = firstAtOrAfter(first, double(fromMs));
    bounds[0] = at;
    for (std::size_t col = 1; col <= columns; ++col) {
        const double t = col == columns ? double(toMs) : double(fromMs) + width * double(col);
        at = std::max(at, firstAtOrAfter(at, t));
        bounds[col] = at;
    }
}

void SampleStore::MinMax(int channel, std::span<const qint64> bounds, std::span<Range> columns) const {
    std::fill(columns.begin(), columns.end(), kEmpty);
    if (channel < 0 || channel >= channels_) return;
    const Channel &c = *channel_[std::size_t(channel)];
    for (std::size_t col = 0; col < columns.size() && col + 1 < bounds.size(); ++col) {
        const qint64 a = std::max(bounds[col], First()), b = std::min(bounds[col + 1], end_);
        if (a < b) Fold(c, a, b, columns[col]);
    }
}

void SampleStore::MinMaxByTime(int channel, qint64 fromMs, qint64 toMs, std::span<Range> columns) const {
    std::fill(columns.begin(), columns.end(), kEmpty);
    if (channel < 0 || channel >= channels_ || fromMs >= toMs || columns.empty() || size_ == 0) return;
    std::vector<qint64> bounds(columns.size() + 1);
    TimeBounds(fromMs, toMs, bounds);
    MinMax(channel, bounds, columns);
}
