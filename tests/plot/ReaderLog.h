// SPDX-License-Identifier: MIT
#pragma once

#include "plot/SampleReader.h"

#include <QByteArray>
#include <QList>

#include <cmath>
#include <cstdio>

// What a reader took, written out: values joined by ",", samples by ";",
// so a table row states them in one string ("1,2.5;nan,3").
struct ReaderLog {
    QByteArray samples;
    QList<qint64> times;

    explicit ReaderLog(SampleReader &reader) {
        reader.SetSink([this](const Sample &s) {
            if (!times.isEmpty()) samples += ';';
            for (std::size_t i = 0; i < s.values.size(); ++i) {
                // A NaN's sign is no value, and C libraries print it apart.
                char text[32] = "nan";
                if (!std::isnan(s.values[i])) std::snprintf(text, sizeof text, "%.10g", s.values[i]);
                if (i) samples += ',';
                samples += text;
            }
            times.append(s.timeMs);
        });
    }
};

// The bytes fed whole, or one at a time: the two must read the same.
inline void FeedWhole(SampleReader &reader, const QByteArray &bytes, qint64 timeMs = 0) {
    reader.Feed(bytes.constData(), std::size_t(bytes.size()), timeMs);
}
inline void FeedBytes(SampleReader &reader, const QByteArray &bytes, qint64 timeMs = 0) {
    for (const char &c : bytes) reader.Feed(&c, 1, timeMs);
}
