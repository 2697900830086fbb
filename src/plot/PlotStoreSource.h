// SPDX-License-Identifier: MIT
// The sample store as the plot reads it: times in seconds, a column's bounds
// by the store's min/max blocks, names from whoever read the channels.
#pragma once

#include "plot/PlotSource.h"
#include "plot/SampleStore.h"

#include <QStringList>

#include <algorithm>
#include <cmath>
#include <span>
#include <vector>

class PlotStoreSource : public PlotSource {
public:
    explicit PlotStoreSource(const SampleStore &store) : m_store(store) {}
    void SetNames(const QStringList &names) { m_names = names; }

    int ChannelCount() const override { return m_store.Channels(); }
    QString ChannelName(int channel) const override { return channel < m_names.size() ? m_names[channel] : QString(); }
    qint64 First() const override { return m_store.First(); }
    qint64 End() const override { return m_store.End(); }
    double TimeAt(qint64 index) const override { return double(m_store.Time(index)) / 1000; }
    // Times are whole milliseconds: the first at or after `seconds` is the first at or after its ceiling.
    qint64 IndexAtTime(double seconds) const override {
        return m_store.IndexAtTime(qint64(std::ceil(std::clamp(seconds * 1000, -9e18, 9e18))));
    }
    double ValueAt(int channel, qint64 index) const override { return m_store.Value(channel, index); }
    void MinMax(int channel, const qint64 *edges, int columns, PlotColumn *out) const override {
        m_ranges.resize(std::size_t(columns));
        m_store.MinMax(channel, std::span<const qint64>(edges, std::size_t(columns) + 1), std::span(m_ranges));
        for (int c = 0; c < columns; ++c) {
            const SampleStore::Range &r = m_ranges[std::size_t(c)];
            out[c] = r.Empty() ? PlotColumn{NAN, NAN} : PlotColumn{r.min, r.max};
        }
    }

private:
    const SampleStore &m_store;
    QStringList m_names;
    mutable std::vector<SampleStore::Range> m_ranges;
};
