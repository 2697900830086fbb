// SPDX-License-Identifier: MIT
#include "transmit/AutoSend.h"

#include "base/ErrorReport.h"
#include "base/Prompts.h"
#include "base/TerminalState.h"
#include "transmit/FileMode.h"
#include "transmit/SendPath.h"
#include "transmit/SendPeriod.h"
#include "transmit/SendTimer.h"
#include "view/ByteView.h"

#include <QCheckBox>
#include <QLineEdit>

namespace {
const QString kInputError = QStringLiteral("输入错误");
const QString kDigitsOnly = QStringLiteral("请输入数字!");
const QString kDataOverflow = QStringLiteral("数据溢出");
const QString kRange = QStringLiteral("定时范围:1~65535(ms)");
const QString kDefaultPeriod = QStringLiteral("1000");

QByteArrayView BoxText(const ByteView &box) {
    const std::string &text = box.Model().Bytes();
    return QByteArrayView(text.data(), qsizetype(text.size()));
}
}  // namespace

AutoSend::AutoSend(SendPath &path, const ByteView &box, SendTimer &timer, FileMode &fileMode, QCheckBox &autoSend,
                   QLineEdit &period, const QCheckBox &decimal, std::function<void()> send, QObject *parent)
    : QObject(parent),
      path_(path),
      box_(box),
      timer_(timer),
      fileMode_(fileMode),
      autoSend_(autoSend),
      period_(period),
      decimal_(decimal),
      send_(std::move(send)) {}

void AutoSend::Click() {
    if (!autoSend_.isChecked()) {
        timer_.Stop();
        return;
    }
    // Started first: a field that is no integer leaves it running at its old period.
    timer_.Start();
    const QString text = period_.text();
    const std::optional<int32_t> period = ToInt32(text);
    if (!period) throw Failure(NotAnIntegerMessage(text));
    timer_.SetPeriod(*period);
}

void AutoSend::PeriodChanged() {
    const QString text = period_.text();
    const PeriodCheck check = CheckPeriod(text);
    switch (check.verdict) {
    case PeriodCheck::NotDigits:
        ShowMessage(kDigitsOnly, kInputError);
        // Runs this handling again, which sets the period to 1000.
        period_.setText(kDefaultPeriod);
        return;
    case PeriodCheck::NotInteger: throw Failure(NotAnIntegerMessage(text));
    case PeriodCheck::OutOfRange:
        ShowMessage(kRange, kDataOverflow);
        period_.setText(kDefaultPeriod);
        return;
    case PeriodCheck::Ok:
        // Also while the timer runs, and in file mode: the pacing follows the field.
        timer_.SetPeriod(check.value);
        return;
    }
}

void AutoSend::Tick() {
    timer_.Tick([this] { Step(); });
}

void AutoSend::Step() {
    // A file going out as it is, or a transfer, owns the line: no tick slips
    // bytes into it, and file mode waits for it too.
    if (path_.HeldAgainst(SendSource::FileMode)) return;
    // A settings change's box is up while its reopen waits, or the system has
    // not answered the open yet: the port is not closed, only not open so
    // far, and a tick then would report it as an error.
    if (path_.Settling()) return;
    if (Terminal.File_Sending && Terminal.Port_Wanted) return fileMode_.Step(box_.Model().Bytes());
    // A line slower than the period: while more than one box's worth of
    // earlier sends still waits to go out, a tick queues nothing and counts
    // nothing, so the queue stays bounded and the wire stays near the user.
    if (Terminal.Port_Wanted && path_.Queued() > BoxSendSize()) return;
    send_();
}

// What one send of the box puts in the port's queue, for the bound above.
qsizetype AutoSend::BoxSendSize() {
    if (decimal_.isChecked()) return qsizetype(box_.Model().Size());
    return path_.ShapedSize(box_.Model().Revision(), BoxText(box_));
}
