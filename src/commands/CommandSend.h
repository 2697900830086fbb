// SPDX-License-Identifier: MIT
#pragma once

#include "commands/CommandList.h"

#include <QByteArray>

class SendPath;
class TextCodec;

// An entry's or a reply's bytes exactly as the send box makes them from the
// same text and options: text in the display's encoding with its line breaks
// as CR LF, or hex, each with its checksum and line ending; or a decimal
// number as "DEC" reads the box.
struct ComposedPayload {
    enum Problem { None, NotHex, NotANumber, TooLarge, IsScript } problem = None;
    QByteArray bytes;
};
ComposedPayload ComposePayload(const Payload &payload, const TextCodec &codec);

// Sends one entry through the path as one operation. The port closed gives
// the error box and content that is no hex or no number the send box's
// boxes; nothing is sent or counted then.
void SendPayload(SendPath &path, const Payload &payload, const TextCodec &codec);
