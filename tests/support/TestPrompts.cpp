// SPDX-License-Identifier: MIT
#include "TestPrompts.h"

#include <QEventLoop>
#include <QTimer>

TestPrompts::TestPrompts() : saved_(ActivePrompts()) {
    ActivePrompts().message = [this](const QString &text, const QString &title) { Open({text, title, false}); };
    ActivePrompts().error = [this](const QString &message) { Open({message, QString(), true}); };
}

TestPrompts::~TestPrompts() { ActivePrompts() = saved_; }

void TestPrompts::Open(Box box) {
    boxes.append(box);
    ++depth;
    maxDepth = std::max(maxDepth, depth);
    if (nestedMs > 0) {
        QEventLoop loop;
        QTimer::singleShot(nestedMs, &loop, &QEventLoop::quit);
        loop.exec();
    }
    --depth;
}

QStringList TestPrompts::Messages() const {
    QStringList out;
    for (const Box &b : boxes)
        if (!b.error) out << b.title + QLatin1Char('|') + b.text;
    return out;
}

QStringList TestPrompts::Errors() const {
    QStringList out;
    for (const Box &b : boxes)
        if (b.error) out << b.text;
    return out;
}
