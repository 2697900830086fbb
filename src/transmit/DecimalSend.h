// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QByteArrayView>

// A decimal entry of the send box: one unsigned number of up to four bytes.
struct DecimalEntry {
    enum Verdict { Ok, NotDigit, Overflow } verdict = Ok;
    QByteArray bytes;  // least significant first, none for 0
};

// Every byte must be a digit "0" to "9" before the value counts; more than
// ten characters, leading zeros included, is an overflow whatever the value.
DecimalEntry ParseDecimalEntry(QByteArrayView text);
