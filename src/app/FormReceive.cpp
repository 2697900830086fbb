// SPDX-License-Identifier: MIT
// The window's receive side: the poll, the display's controls and menus, the counters.
#include "app/Unit1.h"

#include "app/Controls.h"
#include "app/ErrorReport.h"
#include "app/Options.h"
#include "app/TerminalState.h"
#include "log/CaptureLog.h"
#include "port/TMSComm.h"
#include "receive/Counters.h"
#include "receive/DisplayMenu.h"
#include "receive/EncodingMenu.h"
#include "receive/FindBar.h"
#include "receive/ReceivePath.h"
#include "view/ByteView.h"

#include <QCheckBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>

namespace {
constexpr uint32_t kRxWrap = 9999999;
}  // namespace

void TForm1::ConnectReceive() {
    receive_ = new ReceivePath(*MSComm1, *Timer1, *DISPLAY, this);
    receive_->SetAutoClear([this] { return T_AutoClear->isChecked(); });
    // The log takes every byte as it comes, also while the display is paused.
    receive_->Listen([this](const QByteArray &bytes, TakenAt) { capture_->Append(bytes); },
                     [this] { return capture_->Active(); });
    On(Timer1, &QTimer::timeout, this, &TForm1::Poll_Receive);
    On(T_Clear, &QPushButton::clicked, this, &TForm1::T_ClearClick);
    On(T_Stop, &QPushButton::clicked, this, &TForm1::T_StopClick);
    On(T_TypeSet, &QCheckBox::clicked, this, &TForm1::T_TypeSetClick);
    On(T_Type_Hex, &QRadioButton::clicked, this, &TForm1::T_Type_HexClick);
    On(T_Type_Dec, &QRadioButton::clicked, this, &TForm1::T_Type_DecClick);
    // The limits also count what the user types, on the next tick with bytes waiting.
    connect(DISPLAY, &ByteView::edited, this, &TForm1::SchedulePoll);
    displayMenu_ = new DisplayMenu(*DISPLAY, receive_->Formatter(), Opts(), this);
}

void TForm1::ConnectCounters() {
    counts_ = new ByteCounts(RXCount, TXCount, this);
    receive_->Listen([this](const QByteArray &bytes, TakenAt) { CountReceivedBytes(bytes.size()); });
    On(MSComm1, &TMSComm::OnComm, this, &TForm1::MSComm1Comm);
    On(ClearTXRX, &QPushButton::clicked, this, &TForm1::ClearTXRXClick);
}

void TForm1::ConnectEncoding() { encodingMenu_ = new EncodingMenu(*DISPLAY, *Send_Box, *receive_, Opts(), this); }

void TForm1::ConnectFind() { findBar_ = new FindBar(DISPLAY, this); }

void TForm1::SetReceiveClock(std::function<TakenAt()> clock) { receive_->SetClock(std::move(clock)); }

void TForm1::SchedulePoll() { receive_->Schedule(); }

void TForm1::Poll_Receive() { receive_->Poll(); }

void TForm1::T_ClearClick() {
    DISPLAY->Clear();
}

void TForm1::T_StopClick() {
    if (Terminal.Show_On) {
        receive_->Pause();
        T_Stop->setText(QStringLiteral("继续显示"));
    } else {
        T_Stop->setText(QStringLiteral("停止显示"));
        receive_->Resume();
    }
}

void TForm1::T_TypeSetClick() {
    if (T_TypeSet->isChecked()) {
        T_Type_Hex->setEnabled(true);
        T_Type_Dec->setEnabled(true);
        Terminal.Show_Type = T_Type_Hex->isChecked() ? SHOW_HEX : SHOW_DEC;
    } else {
        T_Type_Hex->setEnabled(false);
        T_Type_Dec->setEnabled(false);
        Terminal.Show_Type = SHOW_RAW;
    }
}

void TForm1::T_Type_HexClick() { Terminal.Show_Type = T_Type_Hex->isChecked() ? SHOW_HEX : SHOW_DEC; }

void TForm1::T_Type_DecClick() { Terminal.Show_Type = T_Type_Hex->isChecked() ? SHOW_HEX : SHOW_DEC; }

// Counts notifications, not bytes: one may announce many.
void TForm1::MSComm1Comm() {
    SchedulePoll();
    if (++Terminal.RX_Total > kRxWrap) Terminal.RX_Total = 0;
    RXCount->SetCaption(QStringLiteral("RX:") + QString::number(Terminal.RX_Total));
}

// The caption shows the count before this send.
void TForm1::Count_Transmission() {
    const int32_t v = Terminal.TX_Total;
    Terminal.TX_Total = int32_t(uint32_t(v) + 1);  // wraps, never overflows
    TXCount->SetCaption(QStringLiteral("TX:") + QString::number(v));
}

void TForm1::ClearTXRXClick() {
    Terminal.RX_Total = 0;
    Terminal.TX_Total = 0;
    RXCount->SetCaption(QStringLiteral("RX:0"));
    TXCount->SetCaption(QStringLiteral("TX:0"));
    counts_->Reset();
}

void TForm1::CountSentBytes(qint64 n) { counts_->CountSent(n); }
void TForm1::CountReceivedBytes(qint64 n) { counts_->CountReceived(n); }

// While a log is on, the RX counter names its file.
void TForm1::ShowCaptureOnCounter(const QString &path) {
    RXCount->setToolTip(path.isEmpty() ? QString() : QStringLiteral("正在记录到 %1").arg(path));
}
