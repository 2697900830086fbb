// SPDX-License-Identifier: MIT
// The send button, decimal mode and the clear button; and the wiring of the
// whole send area.
#include "view/ByteView.h"
#include "app/ErrorReport.h"
#include "app/Prompts.h"
#include "app/TerminalState.h"
#include "app/Unit1.h"
#include "port/TMSComm.h"
#include "transmit/DecimalSend.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

namespace {
const QString kInputError = QStringLiteral("输入错误");
const QString kNotANumber = QStringLiteral("请输入合法数字!");
const QString kTooLarge = QStringLiteral("数值溢出!");
const QString kNotHex = QStringLiteral("请输入合法的十六进制数据!");
}  // namespace

void TForm1::ConnectTransmit() {
    On(Send_Button, &QPushButton::clicked, this, &TForm1::Send_ButtonClick);
    On(S_Clear, &QPushButton::clicked, this, &TForm1::S_ClearClick);
    On(Timer2, &QTimer::timeout, this, &TForm1::Timer2Timer);
    // Clicks only: the program unchecks the box itself when a file is loaded.
    On(Auto_Send, &QCheckBox::clicked, this, &TForm1::Auto_SendClick);
    // Every change of the text, typed or set by the program.
    On(AutoSend_Time, &QLineEdit::textChanged, this, &TForm1::AutoSend_TimeChange);
    On(Open_Filse, &QPushButton::clicked, this, &TForm1::Open_FilseClick);
    On(Send_Files, &QPushButton::clicked, this, &TForm1::Send_FilesClick);
    On(Send_Box, &ByteView::edited, this, &TForm1::Send_BoxChange);
    ConnectSendOptions();
}

void TForm1::Send_ButtonClick() {
    const int32_t before = Terminal.TX_Total;
    Send_Now();
    if (Terminal.TX_Total != before) RememberSent();
}

// One write for the whole operation: a failure throws before the count, and
// what the control took before it stays sent.
void TForm1::Send_Now() {
    const std::string &text = Send_Box->Model().Bytes();
    if (!Terminal.Port_Wanted) return;
    if (Dec_Send->isChecked()) {
        const DecimalEntry entry = ParseDecimalEntry(QByteArrayView(text.data(), qsizetype(text.size())));
        if (entry.verdict == DecimalEntry::NotDigit) return ShowMessage(kNotANumber, kInputError);
        if (entry.verdict == DecimalEntry::Overflow) return ShowMessage(kTooLarge, kInputError);
        if (!entry.bytes.isEmpty()) MSComm1->SetOutput(entry.bytes);
        CountSentBytes(entry.bytes.size());
    } else if (sendSettings_.Plain()) {
        // The control copies what it is given; no second copy of a large box.
        if (!text.empty()) MSComm1->SetOutput(QByteArray::fromRawData(text.data(), qsizetype(text.size())));
        CountSentBytes(qint64(text.size()));
    } else {
        const std::optional<QByteArray> &frame = BoxFrame();
        if (!frame) return ShowMessage(kNotHex, kInputError);
        if (!frame->isEmpty()) MSComm1->SetOutput(*frame);
        CountSentBytes(frame->size());
    }
    Count_Transmission();
}

// The box as the options shape it; kept until the box or an option changes.
const std::optional<QByteArray> &TForm1::BoxFrame() {
    const std::string &text = Send_Box->Model().Bytes();
    return frames_.Frame(Send_Box->Model().Revision(), QByteArrayView(text.data(), qsizetype(text.size())), sendSettings_);
}

// What one send of the box puts in the port's queue, for auto-send's bound.
qsizetype TForm1::BoxSendSize() {
    const qsizetype size = qsizetype(Send_Box->Model().Size());
    if (Dec_Send->isChecked() || sendSettings_.Plain()) return size;
    const std::optional<QByteArray> &frame = BoxFrame();
    return frame ? frame->size() : size;
}

void TForm1::S_ClearClick() {
    Cancel_FileMode();
    Send_Box->Clear();
}
