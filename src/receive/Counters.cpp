// SPDX-License-Identifier: MIT
// The RX and TX counters.
#include "app/Controls.h"
#include "app/ErrorReport.h"
#include "app/TerminalState.h"
#include "app/Unit1.h"
#include "port/TMSComm.h"

#include <QPushButton>
#include <QTimer>

namespace {
constexpr uint32_t kRxWrap = 9999999;
}

void TForm1::ConnectCounters() {
    On(MSComm1, &TMSComm::OnComm, this, &TForm1::MSComm1Comm);
    On(ClearTXRX, &QPushButton::clicked, this, &TForm1::ClearTXRXClick);
}

// Counts notifications, not bytes: one may announce many.
void TForm1::MSComm1Comm() {
    if (!Timer1->isActive()) Timer1->start();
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
}

// While a log is on, the RX counter names its file.
void TForm1::ShowCaptureOnCounter(const QString &path) {
    RXCount->setToolTip(path.isEmpty() ? QString() : QStringLiteral("正在记录到 %1").arg(path));
}
