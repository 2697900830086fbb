// SPDX-License-Identifier: MIT
#pragma once

#include "plot/SampleReader.h"

#include <QByteArray>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

// How a binary frame is laid out: the header bytes, one field per channel,
// then the check, if any.
struct FrameFormat {
    enum class Field : uint8_t { Int8, UInt8, Int16, UInt16, Int32, UInt32, Float32 };
    enum class Check : uint8_t { None, Sum8, Xor8, Crc16Modbus };

    QByteArray header;          // e.g. AA 55; empty: frames follow one another
    std::vector<Field> fields;  // up to Sample::kMaxChannels; more are left out
    bool bigEndian = false;     // the fields' byte order
    Check check = Check::None;  // CRC-16/MODBUS is sent low byte first
    // What the check covers: by default the header and the fields, as the
    // send side computes it over everything before it and as most serial
    // tools do; off, the fields alone (as SerialPlot leaves out its sync word).
    bool checkHeader = true;

    static int FieldSize(Field f);
    static int CheckSize(Check c);
    int FieldCount() const;
    int Length() const;  // header, fields and check
};

// Binary frames: a frame starts at each header. A frame whose check fails is
// counted bad and the search for the next header starts at its second byte,
// so a header inside the bad frame's payload is found. A header inside a
// good frame is only payload. Bytes between frames are skipped uncounted;
// so are spurious headers inside a stretch already counted bad, so one
// corrupted frame counts once, not once per header-like pair in it. With no
// header any byte may begin a frame, so a stray byte is one whose check fails.
class FrameReader final : public SampleReader {
public:
    explicit FrameReader(FrameFormat format);

    const FrameFormat &Format() const { return format_; }
    void Feed(const char *data, std::size_t size, qint64 timeMs) override;
    void Reset() override;

private:
    std::size_t FindHeader(std::size_t from) const;
    bool CheckPasses(const uint8_t *frame) const;
    void Take(const uint8_t *frame, qint64 timeMs);

    FrameFormat format_;
    int fieldCount_;
    std::size_t length_;
    std::string held_;    // bytes not yet taken, from the stream offset start_
    qint64 start_ = 0;
    qint64 badEnd_ = 0;   // the end of the last frame counted bad, as a stream offset
    std::array<double, Sample::kMaxChannels> values_;
};
