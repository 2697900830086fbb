// SPDX-License-Identifier: MIT
// Any send-box text in decimal mode: the verdict and the bytes are what plain
// integer arithmetic gives.
#include "transmit/DecimalSend.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

// Works out the expected verdict and bytes independently for each input, then aborts if
// ParseDecimalEntry disagrees on either, which the fuzzer records as a crash.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const QByteArrayView text(reinterpret_cast<const char *>(data), qsizetype(size));
    DecimalEntry expected;
    bool digits = true;
    // Empty input passes as digits, so it keeps the default verdict and no bytes.
    for (size_t i = 0; i < size; ++i) digits = digits && data[i] >= '0' && data[i] <= '9';
    if (!digits) {
        expected.verdict = DecimalEntry::NotDigit;
    } else if (size > 10) {
        // Length alone decides, so 00000000001 overflows too; ten digits at most also keep the
        // uint64_t sum from wrapping.
        expected.verdict = DecimalEntry::Overflow;
    } else {
        uint64_t value = 0;
        for (size_t i = 0; i < size; ++i) value = value * 10 + uint64_t(data[i] - '0');
        // Bytes go low first without padding: 258 gives 02 01, and 0 gives none.
        if (value > 0xFFFFFFFFu) expected.verdict = DecimalEntry::Overflow;
        else
            for (; value != 0; value >>= 8) expected.bytes.append(char(value & 0xFF));
    }
    const DecimalEntry got = ParseDecimalEntry(text);
    if (got.verdict != expected.verdict || got.bytes != expected.bytes) {
        std::fprintf(stderr, "entry \"%.*s\": verdict %d bytes %s, expected %d bytes %s\n", int(size),
                     reinterpret_cast<const char *>(data), int(got.verdict), got.bytes.toHex(' ').constData(),
                     int(expected.verdict), expected.bytes.toHex(' ').constData());
        std::abort();
    }
    return 0;
}
