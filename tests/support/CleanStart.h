// SPDX-License-Identifier: MIT
#pragma once

#include "PtyLine.h"
#include "base/TerminalState.h"

// Where each case starts: the terminal state at its start values (a case
// never inherits what the last one left) and no port name that leads to a
// real device.
inline void CleanStart() {
    ResetTerminalState();
    IsolatePorts();
}
