// SPDX-License-Identifier: MIT
#pragma once

#include "plot/SampleReader.h"

#include <array>
#include <string>
#include <string_view>
#include <unordered_set>

class TextCodec;

// Lines of numbers: each line (ended by LF, CR LF or CR) is one sample. The
// numbers are separated by commas, spaces or tabs; "1,,3" leaves the middle
// one out (NaN), a separator at the end of the line is nothing. Numbers are
// read as C reads them, whatever the user's locale: integers, decimals,
// exponents, nan, inf, a leading + or -; one too large is an infinity.
//
// Labels: "name:value" or "name=value" (also "name: value") puts the value in
// the channel of that name, the first name seen taking the next free channel,
// so lines that each carry some of the names ("temp:21" then "hum:40") plot
// as the channels they name; a number without a label goes by its place in
// the line. A label on the first number alone ("channels: 1.5,2.25", the way
// VOFA+ FireWater lines begin) names the line, not a channel, and is left out.
//
// A line of names only (a CSV header, "temp,hum,press") names the channels by
// place when the next line of numbers has as many fields; otherwise it is
// forgotten, and so is one with a stray byte or a control character. A line with no number is no sample and no fault ("Booting",
// "Status: OK"). A line is bad, and dropped whole, when a field looks like a
// number but is none ("1.5V", "1.2.3", a label "12:30"), or when numbers come with words
// ("3 sensors found"): taking some of its numbers could put them in the wrong
// channels. So is a line longer than kMaxLine, dropped as it goes, never held.
// Fields past the 32nd are left out, and so are names once 32 channels are
// taken; LeftOut() counts them: the most fields past the 32nd of one line,
// plus the names that found no channel.
class TextLineReader final : public SampleReader {
public:
    static constexpr std::size_t kMaxLine = 64 * 1024;
    static constexpr std::size_t kMaxRefused = 4096;

    explicit TextLineReader(const TextCodec &codec);

    // The names' encoding; the names known are read again in it.
    void SetCodec(const TextCodec &codec);
    void Feed(const char *data, std::size_t size, qint64 timeMs) override;
    void Reset() override;

    // Channels given a place so far, by number or by name.
    int Channels() const { return channels_; }

private:
    enum class Kind : uint8_t { Number, Missing, Word, LabelledWord, Broken };
    struct Field {
        Kind kind;
        std::string_view label;
        std::string_view text;
        double value;
    };

    void Hold(const char *p, std::size_t n);
    void TakeLine(std::string_view line, qint64 timeMs);
    // What SplitFields found: all fields (those past the 32nd too), and of what kind.
    struct LineFields {
        int count = 0, labelled = 0, numbers = 0, words = 0, broken = 0;
        bool firstLabelled = false;
    };
    // The line's fields into fields_, the first 32 of them.
    LineFields SplitFields(std::string_view line);
    // Fields [0, count) of a line of numbers into their channels; given: all the line had.
    void TakeValues(int count, int given, bool prefix, qint64 timeMs);
    bool IsName(std::string_view text) const;
    int ChannelNamed(std::string_view label, int after);
    void Name(int channel, std::string_view label);

    const TextCodec *codec_;
    std::string held_;  // a line begun in an earlier piece
    bool overlong_ = false;
    bool afterCr_ = false;

    int channels_ = 0;
    std::array<std::string, Sample::kMaxChannels> labels_;  // raw bytes; empty: no name
    // A line of names waiting for the line of numbers it heads.
    std::array<std::string, Sample::kMaxChannels> header_;
    int headerCount_ = 0;

    int pastLast_ = 0;                      // the most fields past the 32nd in one line
    std::unordered_set<std::size_t> refused_;  // names without a channel, by hash

    std::array<Field, Sample::kMaxChannels> fields_;
    std::array<double, Sample::kMaxChannels> values_;
};
