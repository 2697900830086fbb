// SPDX-License-Identifier: MIT
// The ZMODEM receiver takes any bytes, cut anywhere and with time passing
// between the pieces, without a crash, without writing more than a sender
// could have sent, never with a file left open, and always comes to an end
// once the line stays quiet.
#include "EngineDrive.h"
#include "transfer/ZmodemReceive.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

[[noreturn]] void Die(const char *what, long long a, long long b) {
    std::fprintf(stderr, "%s (%lld, %lld)\n", what, a, b);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    // The first byte: skip every other file, resume offered files from 100 bytes on.
    const uint8_t mode = data[0];
    ++data, --size;
    qint64 written = 0;
    int open = 0, offered = 0;
    zmodem::Sink sink;
    sink.begin = [&](const modem::Header &, bool resume) {
        zmodem::FileStart start;
        if ((mode & 1) && ++offered % 2 == 0) {
            start.skip = true;
            return start;
        }
        ++open;
        if ((mode & 2) && resume) start.from = 100;
        return start;
    };
    sink.write = [&](QByteArrayView b) {
        written += b.size();
        return QString();
    };
    sink.finish = [&] {
        --open;
        return QString();
    };
    sink.discard = [&] { --open; };
    zmodem::Receiver rx(sink, zmodem::Timing{100, 600});
    rx.send = [](QByteArrayView) {};
    rx.Start(0);
    EngineDrive line{rx};
    line.Feed(data, size);
    if (written > qint64(size)) Die("wrote more than came", written, qint64(size));
    if (!line.QuietToEnd()) Die("no end after silent deadlines", 1000, 0);
    if (open != 0) Die("a file was left open", open, 0);
    return 0;
}
