// SPDX-License-Identifier: MIT
// The plot's readers and store alone, without a window or a line: how many
// samples a second each reader takes from bytes in memory, fed in pieces the
// size a serial read gives, and what the store costs to fill and to draw from.
//
//   plot_read_bench [--seconds S] [--piece BYTES]   defaults: 1 s a case, 4096-byte pieces
//
// Cases: 8 channels of text lines ("-12.345,678.9,...\r\n", 8 labelled too),
// frames of AA 55 + 8 float32 + CRC-16/MODBUS, JustFloat of 8 floats; then
// 8 channels appended to a store of a million, and one channel of a full
// store's million samples put into 1280 columns. Each reader case checks
// that every sample came and a few values are right, and counts the
// allocations it made after a first pass; the store case tells the bytes it
// took per point held.
#include "plot/FrameReader.h"
#include "plot/JustFloatReader.h"
#include "plot/SampleStore.h"
#include "plot/TextLineReader.h"
#include "text/TextCodec.h"
#include "transmit/Checksum.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <new>
#include <vector>

// Every operator new the process makes, to show that reading allocates
// nothing once a reader has warmed up.
static std::atomic<long long> g_news{0};
void *operator new(std::size_t size) {
    ++g_news;
    if (void *p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void *p) noexcept { std::free(p); }
void operator delete(void *p, std::size_t) noexcept { std::free(p); }

namespace {

constexpr int kChannels = 8;
constexpr int kSamples = 100000;  // in one pass over the input

double Seconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

[[noreturn]] void Die(const char *what) {
    std::fprintf(stderr, "plot_read_bench: %s\n", what);
    std::exit(2);
}

double Value(int sample, int channel) { return double((sample * 7919 + channel * 104729) % 200001 - 100000) / 8.0; }

std::string TextLines(bool labelled) {
    std::string out;
    char field[64];
    for (int i = 0; i < kSamples; ++i) {
        for (int c = 0; c < kChannels; ++c) {
            if (labelled) std::snprintf(field, sizeof field, "%sch%d:%.3f", c ? "," : "", c, Value(i, c));
            else std::snprintf(field, sizeof field, "%s%.3f", c ? "," : "", Value(i, c));
            out += field;
        }
        out += "\r\n";
    }
    return out;
}

std::string Frames(bool justFloat) {
    std::string out;
    for (int i = 0; i < kSamples; ++i) {
        QByteArray frame = justFloat ? QByteArray() : QByteArray("\xAA\x55", 2);
        for (int c = 0; c < kChannels; ++c) {
            const float f = float(Value(i, c));
            uint32_t u;
            std::memcpy(&u, &f, 4);
            for (int b = 0; b < 4; ++b) frame.append(char(u >> (8 * b)));
        }
        if (justFloat) {
            frame.append(QByteArray("\x00\x00\x80\x7F", 4));
        } else {
            const uint16_t crc = Crc16Modbus(frame);
            frame.append(char(crc & 0xFF)).append(char(crc >> 8));
        }
        out.append(frame.constData(), std::size_t(frame.size()));
    }
    return out;
}

// Feeds the input again and again for at least seconds; samples a second.
void Read(const char *name, SampleReader &reader, const std::string &input, std::size_t piece, double seconds,
          bool floats) {
    long long got = 0;
    int checked = 0;
    reader.SetSink([&](const Sample &s) {
        const int i = int(got++ % kSamples);
        if (int(s.values.size()) != kChannels) Die("a sample of the wrong size");
        if (i % 9973 == 0) {
            const double want = floats ? double(float(Value(i, 3))) : Value(i, 3);
            if (s.values[3] != want) Die("a value misread");
            ++checked;
        }
    });
    long long passes = 0;
    // One pass to warm up: the buffers reach their size, the names are found.
    for (std::size_t at = 0; at < input.size(); at += piece)
        reader.Feed(input.data() + at, std::min(piece, input.size() - at), 0);
    got = 0;
    const long long news = g_news;
    const double start = Seconds();
    double elapsed = 0;
    do {
        for (std::size_t at = 0; at < input.size(); at += piece)
            reader.Feed(input.data() + at, std::min(piece, input.size() - at), 0);
        ++passes;
        elapsed = Seconds() - start;
    } while (elapsed < seconds);
    const long long allocated = g_news - news;
    if (got != passes * kSamples || reader.Bad() != 0) Die("samples lost or bad");
    std::printf("%-24s %8.2f M samples/s  %7.1f MB/s  (%lld samples, %d values checked, %lld allocations)\n", name,
                got / elapsed / 1e6, double(input.size()) * double(passes) / elapsed / 1e6, got, checked, allocated);
}

}  // namespace

int main(int argc, char **argv) {
    double seconds = 1;
    std::size_t piece = 4096;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--seconds")) seconds = std::atof(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--piece")) piece = std::size_t(std::atol(argv[i + 1]));
        else Die("usage: plot_read_bench [--seconds S] [--piece BYTES]");
    }
    if (piece == 0) Die("--piece must be at least 1");

    {
        TextLineReader reader(Utf8Codec());
        Read("text, 8 numbers", reader, TextLines(false), piece, seconds, false);
    }
    {
        TextLineReader reader(Utf8Codec());
        Read("text, 8 labelled", reader, TextLines(true), piece, seconds, false);
    }
    {
        FrameFormat format;
        format.header = QByteArray("\xAA\x55", 2);
        format.fields.assign(kChannels, FrameFormat::Field::Float32);
        format.check = FrameFormat::Check::Crc16Modbus;
        FrameReader reader(format);
        Read("frames, 8 float32 + CRC", reader, Frames(false), piece, seconds, true);
    }
    {
        JustFloatReader reader;
        Read("JustFloat, 8 floats", reader, Frames(true), piece, seconds, true);
    }

    SampleStore store;
    double values[kChannels];
    const long long appends = 3 * SampleStore::kDefaultCapacity;
    double start = Seconds();
    for (long long i = 0; i < appends; ++i) {
        for (int c = 0; c < kChannels; ++c) values[c] = Value(int(i % kSamples), c);
        store.Append({i / 50, values});
    }
    double elapsed = Seconds() - start;
    std::printf("%-24s %8.2f M samples/s  (%lld appended, %lld held, %.2f bytes a point with the times)\n",
                "store, 8 channels", appends / elapsed / 1e6, appends, static_cast<long long>(store.Size()),
                double(store.Bytes()) / double(store.Points()));

    std::vector<SampleStore::Range> columns(1280);
    int queries = 0;
    start = Seconds();
    do {
        store.MinMax(queries % kChannels, store.First(), store.End(), columns);
        ++queries;
        elapsed = Seconds() - start;
    } while (elapsed < seconds / 4);
    std::printf("%-24s %8.1f us a channel  (1,000,000 samples into 1280 columns)\n", "store, min/max columns",
                elapsed / queries * 1e6);
    start = Seconds();
    queries = 0;
    do {
        store.MinMaxByTime(queries % kChannels, store.Time(store.First()), store.Time(store.End() - 1) + 1, columns);
        ++queries;
        elapsed = Seconds() - start;
    } while (elapsed < seconds / 4);
    std::printf("%-24s %8.1f us a channel  (the same by time)\n", "store, by time", elapsed / queries * 1e6);
    return 0;
}
