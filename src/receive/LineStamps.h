// SPDX-License-Identifier: MIT
#pragma once

#include <QtGlobal>

#include <cstdint>

// When bytes were taken off the port: a steady clock for the gaps between
// them, and the wall clock for the stamp a line shows.
struct TakenAt {
    qint64 steadyNs = 0;
    qint64 wallMs = 0;  // since the epoch
    // From a port of datagrams, each datagram is a frame: the bytes taken
    // begin one, or carry on the one before. A stream's bytes have neither.
    enum class Datagram : quint8 { None, Begins, Continues };
    Datagram datagram = Datagram::None;
};

// "[12:34:56.789] ": the local time of day, to the millisecond.
class LineStamper {
public:
    static constexpr int kSize = 15;
    void Format(qint64 wallMs, char out[kSize]);

private:
    // The local offset of one UTC minute, so a stamp costs no time-zone
    // lookup; offsets change only on whole minutes.
    qint64 minute_ = -1;
    qint64 offsetMs_ = 0;
};

// The quiet gap that ends a line in HEX and DEC, in ms (0: none). Lines of
// text end at their line feeds alone; stamped HEX and DEC lines need frames,
// at 20 ms unless the user chose a gap.
int FrameGapFor(uint8_t showType, int chosenGapMs, bool stamps);

inline constexpr int kStampedFrameGapMs = 20;
inline constexpr int kMaxFrameGapMs = 10000;
