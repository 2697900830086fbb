// SPDX-License-Identifier: MIT
#pragma once

#include "transfer/Modem.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

// A transfer engine on a line the fuzzer makes: its bytes cut where the input
// says, with time passing between the pieces.
struct EngineDrive {
    modem::Engine &engine;
    qint64 now = 0;

    // Each input byte's low bits cut the next piece; a cut of 0 lets the next deadline pass.
    void Feed(const uint8_t *data, size_t size) {
        for (size_t at = 0; at < size && !engine.Finished();) {
            const uint8_t cut = data[at++];
            const size_t piece = std::min<size_t>(size - at, cut % 64);
            if (piece == 0) {
                Wait();
                continue;
            }
            engine.Feed(QByteArrayView(reinterpret_cast<const char *>(data + at), qsizetype(piece)), now += 5);
            at += piece;
        }
    }
    // Silence ends every transfer: whether it ended within 1000 deadlines.
    bool QuietToEnd() {
        for (int ticks = 0; !engine.Finished(); ++ticks) {
            if (ticks > 1000) return false;
            Wait();
        }
        return true;
    }

private:
    void Wait() {
        now = std::max(now + 1, engine.Deadline());
        engine.Tick(now);
    }
};
