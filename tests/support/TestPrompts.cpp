// SPDX-License-Identifier: MIT
#include "TestPrompts.h"

#include <QEventLoop>
#include <QTimer>

TestPrompts::TestPrompts() : saved_(ActivePrompts()) {
    ActivePrompts().message = [this](const QString &text, const QString &title) { Open({text, title, false, false, {}}); };
    ActivePrompts().detailedMessage = [this](const QString &text, const QString &title, const QString &detail) {
        Open({text, title, false, false, detail});
    };
    ActivePrompts().error = [this](const QString &message) { Open({message, QString(), true, false, {}}); };
    ActivePrompts().dismissMessage = [this](const QString &text, const QString &title) { Dismiss(text, title); };
    ActivePrompts().question = [this](const QString &text, const QString &title) {
        questions << title + QLatin1Char('|') + text;
        Open({text, title, false, false, {}});
        boxes.removeLast();
        return answer;
    };
}

TestPrompts::~TestPrompts() { ActivePrompts() = saved_; }

void TestPrompts::Open(Box box) {
    boxes.append(box);
    ++depth;
    maxDepth = std::max(maxDepth, depth);
    if (nestedMs > 0) {
        QEventLoop loop;
        QTimer::singleShot(nestedMs, &loop, &QEventLoop::quit);
        shown_.append({boxes.size() - 1, &loop});
        loop.exec();
        shown_.removeIf([&](const Shown &s) { return s.loop == &loop; });
    }
    --depth;
}

void TestPrompts::Dismiss(const QString &text, const QString &title) {
    for (const Shown &s : shown_) {
        if (s.index >= boxes.size()) continue;  // Reset() under an open box
        Box &b = boxes[s.index];
        if (b.error || b.text != text || b.title != title || b.dismissed) continue;
        b.dismissed = true;
        s.loop->quit();
        return;
    }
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
