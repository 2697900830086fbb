// SPDX-License-Identifier: MIT
#pragma once

#include <vector>

// How late the event loop would run a timer due every periodMs, read from the
// loop's own busy spans: between a return from its poll and its next poll,
// nothing that fell due runs. A timer of the bench's own would tell the same,
// but it would wake the program whose wake-ups the bench counts. The system's
// own wake-up latency is not in it.
//
// Qt's loop on Linux is GLib's; false where it is another.
bool WatchLoop();
// From now on, one sample every periodMs on average.
void StartLoopSamples(int periodMs);
// The delays since the start, in ms; sampling stops.
std::vector<double> StopLoopSamples();
