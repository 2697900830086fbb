// SPDX-License-Identifier: MIT
#include "plot/TextLineReader.h"

#include "text/TextCodec.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace {

constexpr double kNan = std::numeric_limits<double>::quiet_NaN();

bool IsSpace(char c) { return c == ' ' || c == '\t'; }
bool IsSeparator(char c) { return c == ' ' || c == '\t' || c == ','; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Starts as a number does: a digit, after a sign or a point or both.
bool LooksNumeric(std::string_view s) {
    std::size_t i = 0;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    if (i < s.size() && s[i] == '.') ++i;
    return i < s.size() && IsDigit(s[i]);
}

// The whole of s as a number, read as C reads it in any locale.
bool ParseNumber(std::string_view s, double &value) {
    const char *first = s.data(), *last = s.data() + s.size();
    // from_chars takes a minus but no plus.
    if (first != last && *first == '+' && last - first > 1 && first[1] != '-' && first[1] != '+') ++first;
    const auto [end, ec] = std::from_chars(first, last, value, std::chars_format::general);
    if (end != last) return false;
    if (ec == std::errc::result_out_of_range) {
        // Too large is an infinity; too small, a zero.
        const std::string_view digits(first, std::size_t(last - first));
        const std::size_t e = digits.find_first_of("eE");
        const bool tiny = e != std::string_view::npos && e + 1 < digits.size() && digits[e + 1] == '-';
        const double sign = digits.front() == '-' ? -1.0 : 1.0;
        value = tiny ? sign * 0.0 : sign * std::numeric_limits<double>::infinity();
        return true;
    }
    return ec == std::errc();
}

}  // namespace

TextLineReader::TextLineReader(const TextCodec &codec) : codec_(&codec) { held_.reserve(1024); }

void TextLineReader::SetCodec(const TextCodec &codec) {
    codec_ = &codec;
    for (int c = 0; c < channels_; ++c)
        if (!labels_[std::size_t(c)].empty()) SetName(c, codec_->ToText(QByteArrayView(labels_[std::size_t(c)])));
}

void TextLineReader::Reset() {
    held_.clear();
    overlong_ = false;
    afterCr_ = false;
    headerCount_ = 0;
}

void TextLineReader::Hold(const char *p, std::size_t n) {
    if (overlong_) return;
    if (held_.size() + n > kMaxLine) {
        overlong_ = true;
        held_.clear();
        return;
    }
    held_.append(p, n);
}

void TextLineReader::Feed(const char *data, std::size_t size, qint64 timeMs) {
    const char *p = data, *const end = data + size;
    if (afterCr_ && p != end) {
        afterCr_ = false;
        if (*p == '\n') ++p;
    }
    while (p != end) {
        const char *eol = p;
        while (eol != end && *eol != '\n' && *eol != '\r') ++eol;
        if (eol == end) {
            Hold(p, std::size_t(end - p));
            return;
        }
        const std::size_t n = std::size_t(eol - p);
        if (held_.empty() && !overlong_) {
            if (n > kMaxLine) CountBad();
            else TakeLine(std::string_view(p, n), timeMs);
        } else {
            Hold(p, n);
            if (overlong_) CountBad();
            else TakeLine(held_, timeMs);
            held_.clear();
            overlong_ = false;
        }
        p = eol + 1;
        if (*eol == '\r') {
            if (p == end) afterCr_ = true;
            else if (*p == '\n') ++p;
        }
    }
}

// Characters of the codec's, none a control: not a stray byte's escape.
bool TextLineReader::IsName(std::string_view text) const {
    const auto *p = reinterpret_cast<const uint8_t *>(text.data());
    for (std::size_t n = text.size(); n > 0;) {
        const TextCodec::Char c = codec_->Decode(p, n);
        if (c.length == 0 || TextCodec::IsEscape(c.code) || c.code < 0x20 || (c.code >= 0x7F && c.code < 0xA0)) return false;
        p += c.length;
        n -= std::size_t(c.length);
    }
    return true;
}

int TextLineReader::ChannelNamed(std::string_view label, int after) {
    if (after + 1 < channels_ && labels_[std::size_t(after + 1)] == label) return after + 1;
    for (int c = 0; c < channels_; ++c)
        if (labels_[std::size_t(c)] == label) return c;
    if (channels_ == Sample::kMaxChannels) return -1;
    Name(channels_, label);
    return channels_++;
}

void TextLineReader::Name(int channel, std::string_view label) {
    std::string &held = labels_[std::size_t(channel)];
    if (held == label) return;
    held.assign(label);
    SetName(channel, codec_->ToText(QByteArrayView(label.data(), qsizetype(label.size()))));
}

void TextLineReader::TakeLine(std::string_view line, qint64 timeMs) {
    const LineFields l = SplitFields(line);
    const int count = std::min(l.count, int(Sample::kMaxChannels));
    if (count == 0) return;
    if (l.broken > 0 || (l.numbers > 0 && l.words > 0)) {
        CountBad();
        headerCount_ = 0;
        return;
    }
    if (l.numbers == 0) {
        // Names alone head the lines to come; anything else is text for the display.
        headerCount_ = 0;
        if (l.words == 0 || l.labelled > 0) return;
        for (int f = 0; f < count; ++f)
            if (!IsName(fields_[std::size_t(f)].text)) return;
        for (int f = 0; f < count; ++f) header_[std::size_t(f)].assign(fields_[std::size_t(f)].text);
        headerCount_ = count;
        return;
    }

    if (headerCount_ == count && l.labelled == 0)
        for (int f = 0; f < count; ++f) Name(f, header_[std::size_t(f)]);
    headerCount_ = 0;

    // A label on the first field alone names the line.
    TakeValues(count, l.count, l.firstLabelled && l.labelled == 1 && count > 1, timeMs);
}

TextLineReader::LineFields TextLineReader::SplitFields(std::string_view line) {
    // Split into fields. Blanks around a comma belong to it; a comma with no
    // field before it (since the start or the comma before) leaves one out.
    LineFields l;
    bool field = false;
    const std::size_t n = line.size();
    std::size_t i = 0;
    auto add = [&](const Field &f) {
        if (l.count < Sample::kMaxChannels) fields_[std::size_t(l.count)] = f;
        ++l.count;
    };
    while (i < n) {
        if (IsSpace(line[i])) {
            ++i;
            continue;
        }
        if (line[i] == ',') {
            if (!field) add({Kind::Missing, {}, {}, kNan});
            field = false;
            ++i;
            continue;
        }
        field = true;
        std::size_t j = i;
        while (j < n && !IsSeparator(line[j])) ++j;
        std::string_view text = line.substr(i, j - i);
        i = j;
        std::string_view label;
        const std::size_t mark = text.find_first_of(":=");
        if (mark != std::string_view::npos && mark > 0) {
            label = text.substr(0, mark);
            text = text.substr(mark + 1);
            if (text.empty()) {
                // "name: value": the value is the next field, if blanks alone part them.
                std::size_t k = i;
                while (k < n && IsSpace(line[k])) ++k;
                std::size_t e = k;
                while (e < n && !IsSeparator(line[e])) ++e;
                const std::string_view next = line.substr(k, e - k);
                if (k > i && !next.empty() && next.find_first_of(":=") == std::string_view::npos) {
                    text = next;
                    i = e;
                }
            }
        }
        Field f{Kind::Missing, label, text, kNan};
        // "12:30" is a time of day, not a value named 12.
        if (LooksNumeric(label)) f.kind = Kind::Broken;
        else if (text.empty()) f.kind = Kind::Missing;
        else if (ParseNumber(text, f.value)) f.kind = Kind::Number;
        else if (LooksNumeric(text)) f.kind = Kind::Broken;
        else f.kind = label.empty() ? Kind::Word : Kind::LabelledWord;
        if (l.count == 0) l.firstLabelled = !label.empty();
        l.labelled += !label.empty();
        l.numbers += f.kind == Kind::Number;
        l.words += f.kind == Kind::Word || f.kind == Kind::LabelledWord;
        l.broken += f.kind == Kind::Broken;
        add(f);
    }
    return l;
}

void TextLineReader::TakeValues(int count, int given, bool prefix, qint64 timeMs) {
    const std::size_t refused = refused_.size();
    int top = 0, last = -1;
    for (int f = 0; f < count; ++f) {
        const Field &fd = fields_[std::size_t(f)];
        const int c = fd.label.empty() || prefix ? f : ChannelNamed(fd.label, last);
        if (c < 0) {
            // Bounded: a stream of ever new names must not grow the set for ever.
            if (refused_.size() < kMaxRefused) refused_.insert(std::hash<std::string_view>{}(fd.label));
            continue;
        }
        if (c >= channels_) channels_ = c + 1;
        while (top <= c) values_[std::size_t(top++)] = kNan;
        values_[std::size_t(c)] = fd.value;
        last = c;
    }
    if (given - count > pastLast_ || refused_.size() != refused) {
        pastLast_ = std::max(pastLast_, given - count);
        SetLeftOut(pastLast_ + int(refused_.size()));
    }
    // Every name new and no channel free: nothing to take.
    if (top > 0) Emit(timeMs, values_.data(), top);
}
