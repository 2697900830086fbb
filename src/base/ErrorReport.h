// SPDX-License-Identifier: MIT
#pragma once

#include <QObject>
#include <QString>
#include <exception>
#include <utility>

// A failure that reaches the error report: its message is what the user reads.
class Failure : public std::exception {
public:
    explicit Failure(QString message) : message_(std::move(message)), utf8_(message_.toUtf8()) {}
    const QString &Message() const noexcept { return message_; }
    const char *what() const noexcept override { return utf8_.constData(); }

private:
    QString message_;
    QByteArray utf8_;
};

// Thrown to drop the rest of an event without another box, for example when
// the box it would show is already on screen.
struct Abandoned {};

// Shows any failure that escapes fn in the error box; the event is abandoned
// and the program goes on.
void ReportFailures(void (*body)(void *), void *context) noexcept;

template <class Fn>
void Guarded(Fn &&fn) noexcept {
    using Ptr = std::remove_reference_t<Fn> *;  // may point to const
    ReportFailures([](void *c) { (*static_cast<Ptr>(c))(); }, const_cast<void *>(static_cast<const void *>(&fn)));
}

// Connects a signal to a handler of the form through the error report, so no
// exception ever crosses Qt's event loop.
template <class Sender, class Signal, class Form, class Handler>
QMetaObject::Connection On(Sender *sender, Signal signal, Form *form, Handler handler) {
    return QObject::connect(sender, signal, form, [form, handler] { Guarded([&] { (form->*handler)(); }); });
}
