// SPDX-License-Identifier: MIT
// The send area's handlers: the send button and decimal mode; the send timer
// with auto-send and its period, and file mode, ask their parts. Every byte
// goes out through the send path; the send box's menu and history are parts
// of their own.
#include "base/TerminalState.h"
#include "app/Unit1.h"
#include "transmit/AutoSend.h"
#include "transmit/DecimalSend.h"
#include "transmit/FileMode.h"
#include "transmit/SendBoxHistory.h"
#include "transmit/SendMenu.h"
#include "transmit/SendPath.h"
#include "transmit/SendRefusal.h"
#include "view/ByteView.h"

#include <QCheckBox>
#include <QPushButton>

namespace {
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

void TForm1::Timer2Timer() { autoSend_->Tick(); }

void TForm1::Auto_SendClick() { autoSend_->Click(); }

void TForm1::AutoSend_TimeChange() { autoSend_->PeriodChanged(); }

void TForm1::Open_FilseClick() { fileMode_->Open(); }

void TForm1::Send_FilesClick() { fileMode_->StartStop(); }

void TForm1::File_Step(std::string_view text) { fileMode_->Step(text); }

void TForm1::Cancel_FileMode() { fileMode_->Cancel(); }

// Any change of the box's text by the user, or by a load, gives up file mode.
void TForm1::Send_BoxChange() { Cancel_FileMode(); }
