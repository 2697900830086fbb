// SPDX-License-Identifier: MIT
// Any byte string comes back unchanged from GBK decoding and encoding, stray
// lead bytes and unmapped pairs included.
#include "app/GbkText.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const Gbk &gbk = Gbk::Instance();
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const QByteArray back = gbk.Encode(gbk.Decode(bytes));
    if (back != bytes) {
        std::fprintf(stderr, "round trip changed the bytes:\n  in  %s\n  out %s\n",
                     bytes.toHex(' ').constData(), back.toHex(' ').constData());
        std::abort();
    }
    return 0;
}
