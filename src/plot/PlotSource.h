// SPDX-License-Identifier: MIT
// What the plot reads: held samples by number, each with a receive time. The
// view never owns the points; it asks for what one frame needs.
#pragma once

#include <QString>
#include <QtGlobal>

// The least and greatest value of a run of samples, NaN left out and
// infinities counted; both NaN when the run is empty or all NaN.
struct PlotColumn {
    double min;
    double max;
};

class PlotSource {
public:
    virtual ~PlotSource() = default;

    virtual int ChannelCount() const = 0;
    virtual QString ChannelName(int channel) const = 0;
    // Held samples are numbered First() .. End() - 1; numbers keep counting
    // while the oldest are dropped.
    virtual qint64 First() const = 0;
    virtual qint64 End() const = 0;
    // Receive time of a held sample, in seconds; never decreasing with the number.
    virtual double TimeAt(qint64 index) const = 0;
    // The first held sample received at or after `seconds` (End() if none).
    virtual qint64 IndexAtTime(double seconds) const = 0;
    // NaN for a sample that is no number; channels a sample lacks are NaN too.
    virtual double ValueAt(int channel, qint64 index) const = 0;
    // out[c] for the samples edges[c] .. edges[c + 1] - 1, for c < columns;
    // edges never decrease and lie within First() .. End().
    virtual void MinMax(int channel, const qint64 *edges, int columns, PlotColumn *out) const = 0;
};
