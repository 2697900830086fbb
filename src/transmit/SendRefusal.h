// SPDX-License-Identifier: MIT
#pragma once

#include "transmit/DecimalSend.h"

// The boxes "发送" shows for a text it cannot send, for every sender of
// typed text (the send box, the command list).
void SayNotHex();
void SayBadDecimal(DecimalEntry::Verdict verdict);
