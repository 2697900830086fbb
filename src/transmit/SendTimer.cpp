// SPDX-License-Identifier: MIT
// The send timer: auto-send and the pacing of file mode, and the period field.
#include "view/ByteView.h"
#include "app/ErrorReport.h"
#include "app/Prompts.h"
#include "app/TerminalState.h"
#include "app/Unit1.h"
#include "port/TMSComm.h"
#include "transmit/RawFileSend.h"
#include "transmit/SendPeriod.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QTimer>

namespace {
const QString kInputError = QStringLiteral("输入错误");
const QString kDigitsOnly = QStringLiteral("请输入数字!");
const QString kDataOverflow = QStringLiteral("数据溢出");
const QString kRange = QStringLiteral("定时范围:1~65535(ms)");
const QString kDefaultPeriod = QStringLiteral("1000");
}  // namespace

// Qt's ticks drift late; the schedule runs the one that fell a period behind.
void TForm1::Timer2Timer() {
    const int due = sendTicks_.Tick(SteadyNowNs());
    for (int i = 0; i < due && Timer2->isActive(); ++i) SendTimerStep();
}

void TForm1::RestartSendSchedule() { sendTicks_.Restart(SteadyNowNs(), int64_t(Timer2->interval()) * 1'000'000); }

void TForm1::SendTimerStep() {
    // A file going out as it is owns the line: no tick slips bytes into it.
    if (rawSend_->Active()) return;
    // A settings change's box is up while its reopen waits: a tick then would
    // report the port closed for a moment as an error.
    if (MSComm1->Reopening()) return;
    // Nor while the system has not answered the open yet: the port is not
    // closed, only not open so far.
    if (MSComm1->Opening()) return;
    const std::string &text = Send_Box->Model().Bytes();
    if (Terminal.File_Sending && Terminal.Port_Wanted) return File_Step(text);
    // A line slower than the period: while more than one box's worth of
    // earlier sends still waits to go out, a tick queues nothing and counts
    // nothing, so the queue stays bounded and the wire stays near the user.
    if (Terminal.Port_Wanted && qsizetype(MSComm1->OutBufferCount()) > BoxSendSize()) return;
    Send_Now();
}

void TForm1::Auto_SendClick() {
    if (!Auto_Send->isChecked()) {
        Timer2->stop();
        return;
    }
    // Started first: a field that is no integer leaves it running at its old period.
    Timer2->start();
    RestartSendSchedule();
    const QString text = AutoSend_Time->text();
    const std::optional<int32_t> period = ToInt32(text);
    if (!period) throw Failure(NotAnIntegerMessage(text));
    Timer2->setInterval(*period);
    RestartSendSchedule();
}

void TForm1::AutoSend_TimeChange() {
    const QString text = AutoSend_Time->text();
    const PeriodCheck check = CheckPeriod(text);
    switch (check.verdict) {
    case PeriodCheck::NotDigits:
        ShowMessage(kDigitsOnly, kInputError);
        // Runs this handling again, which sets the period to 1000.
        AutoSend_Time->setText(kDefaultPeriod);
        return;
    case PeriodCheck::NotInteger: throw Failure(NotAnIntegerMessage(text));
    case PeriodCheck::OutOfRange:
        ShowMessage(kRange, kDataOverflow);
        AutoSend_Time->setText(kDefaultPeriod);
        return;
    case PeriodCheck::Ok:
        // Also while the timer runs, and in file mode: the pacing follows the field.
        Timer2->setInterval(check.value);
        RestartSendSchedule();
        return;
    }
}
