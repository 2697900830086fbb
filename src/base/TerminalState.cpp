// SPDX-License-Identifier: MIT
#include "base/TerminalState.h"

// Holds the program-wide record and puts back its initial values.
TerminalState Terminal;

void ResetTerminalState() { Terminal = TerminalState{}; }
