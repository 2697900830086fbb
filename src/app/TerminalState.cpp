// SPDX-License-Identifier: MIT
#include "app/TerminalState.h"

TerminalState Terminal;

void ResetTerminalState() { Terminal = TerminalState{}; }
