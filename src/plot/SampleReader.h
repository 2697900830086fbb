// SPDX-License-Identifier: MIT
#pragma once

#include "plot/Sample.h"

#include <QStringList>
#include <QtGlobal>

#include <cstddef>
#include <functional>

// Turns the bytes of a line, as they arrive in pieces of any size, into
// samples handed to the sink. However the bytes are cut, the same samples
// come; a sample takes the time of the piece that completed it. Taking a
// sample allocates nothing: its values sit in the reader's own buffer.
class SampleReader {
public:
    using Sink = std::function<void(const Sample &)>;

    virtual ~SampleReader() = default;

    void SetSink(Sink sink) { sink_ = std::move(sink); }
    virtual void Feed(const char *data, std::size_t size, qint64 timeMs) = 0;
    // Forgets a line or frame begun, as if the line had just been opened;
    // the counts and the names stay.
    virtual void Reset() = 0;

    // Samples taken, and lines or frames dropped as bad.
    qint64 Good() const { return good_; }
    qint64 Bad() const { return bad_; }
    void ClearCounts() { good_ = bad_ = 0; }

    // Each channel's name, empty where none is known; channels past the end
    // of the list have none. NamesVersion() changes whenever they do, so a
    // view can ask cheaply.
    const QStringList &Names() const { return names_; }
    quint64 NamesVersion() const { return namesVersion_; }

    // Channels seen that the plot has no room for, past Sample::kMaxChannels.
    int LeftOut() const { return leftOut_; }

protected:
    void Emit(qint64 timeMs, const double *values, int count) {
        ++good_;
        if (sink_) sink_(Sample{timeMs, {values, std::size_t(count)}});
    }
    void CountBad() { ++bad_; }
    void SetLeftOut(int channels) { leftOut_ = channels; }
    void SetName(int channel, const QString &name);

private:
    Sink sink_;
    qint64 good_ = 0;
    qint64 bad_ = 0;
    QStringList names_;
    quint64 namesVersion_ = 0;
    int leftOut_ = 0;
};
