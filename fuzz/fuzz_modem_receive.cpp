// SPDX-License-Identifier: MIT
// The XMODEM and YMODEM receivers take any bytes, cut anywhere and with time
// passing between the pieces, without a crash, without writing more than a
// sender could have sent, and always come to an end once the line stays quiet.
#include "EngineDrive.h"
#include "transfer/ModemReceive.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

using namespace modem;

namespace {

void Run(const uint8_t *data, size_t size, Protocol protocol, Check check, bool strip) {
    qint64 written = 0;
    int open = 0;
    Sink sink;
    sink.begin = [&](const Header &) {
        ++open;
        return QString();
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
    Receiver rx(protocol, check, strip, sink);
    qint64 sent = 0;
    rx.send = [&](QByteArrayView b) { sent += b.size(); };
    rx.Start(0);
    EngineDrive line{rx};
    line.Feed(data, size);
    if (written > qint64(size)) {
        std::fprintf(stderr, "wrote %lld bytes out of %zu in\n", static_cast<long long>(written), size);
        std::abort();
    }
    if (!line.QuietToEnd()) {
        std::fprintf(stderr, "no end after 1000 silent deadlines\n");
        std::abort();
    }
    if (open != 0) {
        std::fprintf(stderr, "a file was left open (%d)\n", open);
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    const uint8_t mode = data[0];
    Run(data + 1, size - 1, mode & 1 ? Protocol::Ymodem : Protocol::Xmodem, mode & 2 ? Check::Sum : Check::Crc,
        mode & 4);
    return 0;
}
