// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

#include <random>

// Files of a test's own folders, whole.
inline QByteArray Read(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

inline void Write(const QString &path, const QByteArray &bytes) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size()) qFatal("cannot write %s", qPrintable(path));
}

// n bytes that the same seed makes again.
inline QByteArray RandomBytes(qsizetype n, unsigned seed) {
    std::mt19937 r(seed);
    QByteArray b(n, Qt::Uninitialized);
    for (char &c : b) c = char(r());
    return b;
}
