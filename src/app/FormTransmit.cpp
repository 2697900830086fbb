// SPDX-License-Identifier: MIT
// The send area's handlers: the send button and decimal mode, the send timer
// with auto-send and its period, and file mode. Every byte goes out through
// the send path; the send box's menu and history are parts of their own.
#include "base/ErrorReport.h"
#include "base/Prompts.h"
#include "base/TerminalState.h"
#include "app/Unit1.h"
#include "transfer/FileTransfer.h"
#include "transmit/DecimalSend.h"
#include "transmit/FileSend.h"
#include "transmit/RawFileSend.h"
#include "transmit/SendBoxHistory.h"
#include "transmit/SendMenu.h"
#include "transmit/SendPath.h"
#include "transmit/SendPeriod.h"
#include "transmit/SendRefusal.h"
#include "view/ByteView.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

namespace {
const QString kInputError = QStringLiteral("输入错误");
const QString kDigitsOnly = QStringLiteral("请输入数字!");
const QString kDataOverflow = QStringLiteral("数据溢出");
const QString kRange = QStringLiteral("定时范围:1~65535(ms)");
const QString kDefaultPeriod = QStringLiteral("1000");
const QString kSendFile = QStringLiteral("发送文件");
const QString kStopSending = QStringLiteral("终止发送");

QByteArrayView BoxText(const ByteView *box) {
    const std::string &text = box->Model().Bytes();
    return QByteArrayView(text.data(), qsizetype(text.size()));
}
}  // namespace

void TForm1::Send_ButtonClick() {
    const int32_t before = Terminal.TX_Total;
    Send_Now();
    if (Terminal.TX_Total == before) return;
    sendHistory_->RememberSent();
    // The next command is typed on an empty box, not onto the last one.
    if (Opts().ClearAfterSend()) Send_Box->Clear();
}

// One write for the whole operation: a failure throws before the count, and
// what the control took before it stays sent.
void TForm1::Send_Now(SendSource source) {
    const QByteArrayView text = BoxText(Send_Box);
    if (!Terminal.Port_Wanted) return;
    // Another holds the line: a key held down or auto-send would give a box a press.
    if (sendPath_->HeldAgainst(source)) {
        if (source == SendSource::Manual) sendMenu_->SayRefused(sendPath_->Refusal(source, QStringLiteral("发送")));
        return;
    }
    if (Dec_Send->isChecked()) {
        const DecimalEntry entry = ParseDecimalEntry(text);
        if (entry.verdict != DecimalEntry::Ok) return SayBadDecimal(entry.verdict);
        sendPath_->Send(entry.bytes, source);
    } else if (!sendPath_->SendShaped(Send_Box->Model().Revision(), text, source)) {
        SayNotHex();
    }
}

void TForm1::S_ClearClick() {
    Cancel_FileMode();
    Send_Box->Clear();
}

// Qt's ticks drift late; the schedule runs the one that fell a period behind.
void TForm1::Timer2Timer() {
    const int due = sendTicks_.Tick(SteadyNowNs());
    for (int i = 0; i < due && Timer2->isActive(); ++i) SendTimerStep();
}

void TForm1::RestartSendSchedule() { sendTicks_.Restart(SteadyNowNs(), int64_t(Timer2->interval()) * 1'000'000); }

void TForm1::SendTimerStep() {
    // A file going out as it is, or a transfer, owns the line: no tick slips
    // bytes into it, and file mode waits for it too.
    if (sendPath_->HeldAgainst(SendSource::FileMode)) return;
    // A settings change's box is up while its reopen waits, or the system has
    // not answered the open yet: the port is not closed, only not open so
    // far, and a tick then would report it as an error.
    if (sendPath_->Settling()) return;
    if (Terminal.File_Sending && Terminal.Port_Wanted) {
        const std::string &text = Send_Box->Model().Bytes();
        return File_Step(text);
    }
    // A line slower than the period: while more than one box's worth of
    // earlier sends still waits to go out, a tick queues nothing and counts
    // nothing, so the queue stays bounded and the wire stays near the user.
    if (Terminal.Port_Wanted && sendPath_->Queued() > BoxSendSize()) return;
    Send_Now(SendSource::AutoSend);
}

// What one send of the box puts in the port's queue, for auto-send's bound.
qsizetype TForm1::BoxSendSize() {
    if (Dec_Send->isChecked()) return qsizetype(Send_Box->Model().Size());
    return sendPath_->ShapedSize(Send_Box->Model().Revision(), BoxText(Send_Box));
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

void TForm1::Open_FilseClick() {
    const std::optional<QString> path =
        ActivePrompts().openFile(FileRequest{QStringLiteral("Text Files(*.txt)|*.txt"), QString(), QString()});
    if (!path) return;
    // With the button disabled, the load's change of the box keeps file mode.
    const bool sendFilesWas = Send_Files->isEnabled();
    Send_Files->setEnabled(false);
    // A failed load puts the button back as it was: the user is not locked out.
    LoadedText loaded;
    try {
        loaded = ReadTextFileAside(*path);
        if (loaded.text != Send_Box->Model().Bytes()) {
            Send_Box->SetBytes(loaded.text);
            Send_Box->SetCursor(0);
            Send_BoxChange();
        }
    } catch (...) {
        Send_Files->setEnabled(sendFilesWas);
        throw;
    }
    Send_Button->setEnabled(false);
    if (Auto_Send->isChecked()) {
        Auto_Send->setChecked(false);
        Auto_SendClick();
    }
    Auto_Send->setEnabled(false);
    Timer2->stop();
    Terminal.File_Sending = false;
    sendPath_->Release(SendSource::FileMode);
    Send_Files->setText(kSendFile);
    Send_Files->setEnabled(true);
    // The load stands, but it kept less than the file: say so.
    if (loaded.endedAt >= 0)
        ShowError(QStringLiteral("文件 \"%1\" 只载入了一部分: 第 %2 个字节是 0x00, 文本到此为止, 从这个字节起的 %3 字节没有载入。")
                      .arg(*path)
                      .arg(loaded.endedAt + 1)
                      .arg(loaded.fileSize - loaded.endedAt));
}

void TForm1::Send_FilesClick() {
    if (Terminal.File_Sending) {
        Timer2->setInterval(1000);
        Timer2->stop();
        Send_Files->setText(kSendFile);
        Terminal.File_Sending = false;
        sendPath_->Release(SendSource::FileMode);
    } else {
        // Refused while a transfer or a raw file send has the line.
        sendPath_->Hold(SendSource::FileMode);
        // Goes on from File_Pos.
        Timer2->setInterval(1);
        Timer2->start();
        RestartSendSchedule();
        Send_Files->setText(kStopSending);
        Terminal.File_Sending = true;
    }
}

void TForm1::File_Step(std::string_view text) {
    // Past the end: back to Loaded, the file still there to send again.
    if (int64_t(text.size()) < int64_t(Terminal.File_Pos)) {
        Terminal.File_Pos = 1;
        Timer2->stop();
        Timer2->setInterval(1000);
        Send_Files->setText(kSendFile);
        Terminal.File_Sending = false;
        sendPath_->Release(SendSource::FileMode);
        return;
    }
    // A line break costs its tick and sends nothing.
    const char c = text[std::size_t(Terminal.File_Pos - 1)];
    ++Terminal.File_Pos;
    if (c == '\r' || c == '\n') return;
    sendPath_->Send(QByteArrayView(&c, 1), SendSource::FileMode);
}

void TForm1::Cancel_FileMode() {
    if (!Send_Files->isEnabled()) return;
    Terminal.File_Sending = false;
    sendPath_->Release(SendSource::FileMode);
    Send_Button->setEnabled(true);
    Auto_Send->setEnabled(true);
    Timer2->setInterval(1000);
    Timer2->stop();
    Send_Files->setText(kSendFile);
    Send_Files->setEnabled(false);
    // The program's clear: the change handling does not run again.
    Send_Box->Clear();
}

// Any change of the box's text by the user, or by a load, gives up file mode.
void TForm1::Send_BoxChange() { Cancel_FileMode(); }
