// SPDX-License-Identifier: MIT
// However a line's bytes are cut into pieces, each reader takes the same
// samples, counts the same bad lines or frames and finds the same names.
// The input's first bytes pick the reader (and a frame format) and the cuts.
#include "plot/FrameReader.h"
#include "plot/JustFloatReader.h"
#include "plot/TextLineReader.h"
#include "text/TextCodec.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

struct Taken {
    std::vector<uint64_t> bits;  // each sample: its count, then its values' bits
};

void Watch(SampleReader &reader, Taken &taken) {
    reader.SetSink([&taken](const Sample &s) {
        if (s.values.size() > std::size_t(Sample::kMaxChannels)) {
            std::fprintf(stderr, "a sample of %zu values\n", s.values.size());
            std::abort();
        }
        taken.bits.push_back(s.values.size());
        for (const double v : s.values) {
            uint64_t b;
            std::memcpy(&b, &v, sizeof b);
            taken.bits.push_back(b);
        }
    });
}

struct Input {
    const uint8_t *data;
    size_t size;
    uint8_t Take() {
        if (size == 0) return 0;
        --size;
        return *data++;
    }
};

std::unique_ptr<SampleReader> MakeReader(Input &in) {
    const uint8_t kind = in.Take();
    switch (kind % 4) {
    case 0: return std::make_unique<TextLineReader>(Utf8Codec());
    case 1: return std::make_unique<TextLineReader>(GbkCodec());
    case 2: return std::make_unique<JustFloatReader>();
    default: {
        FrameFormat f;
        const uint8_t shape = in.Take();
        for (int i = 0; i < shape % 4; ++i) f.header.append(char(in.Take()));
        const int fields = 1 + (shape >> 2) % 8;
        for (int i = 0; i < fields; ++i) f.fields.push_back(FrameFormat::Field(in.Take() % 7));
        const uint8_t options = in.Take();
        f.bigEndian = options & 1;
        f.check = FrameFormat::Check((options >> 1) % 4);
        f.checkHeader = options & 8;
        return std::make_unique<FrameReader>(f);
    }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Input in{data, size};
    Input again = in;
    std::unique_ptr<SampleReader> whole = MakeReader(in);
    std::unique_ptr<SampleReader> cut = MakeReader(again);
    uint32_t seed = in.Take();
    again.Take();
    Taken a, b;
    Watch(*whole, a);
    Watch(*cut, b);

    const char *bytes = reinterpret_cast<const char *>(in.data);
    whole->Feed(bytes, in.size, 0);
    for (size_t at = 0; at < in.size;) {
        seed = seed * 1103515245u + 12345u;
        // Mostly short pieces, some empty, now and then a long one.
        const uint32_t r = seed >> 16;
        size_t piece = r % 8 == 0 ? r % 300 : r % 5;
        piece = std::min(piece, in.size - at);
        cut->Feed(bytes + at, piece, 0);
        at += piece;
    }
    if (a.bits != b.bits || whole->Good() != cut->Good() || whole->Bad() != cut->Bad() ||
        whole->Names() != cut->Names()) {
        std::fprintf(stderr, "cut into pieces: %lld samples, %lld bad; whole: %lld samples, %lld bad%s\n",
                     static_cast<long long>(cut->Good()), static_cast<long long>(cut->Bad()),
                     static_cast<long long>(whole->Good()), static_cast<long long>(whole->Bad()),
                     whole->Names() != cut->Names() ? "; the names differ" : "");
        std::abort();
    }
    return 0;
}
