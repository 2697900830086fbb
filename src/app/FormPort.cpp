// SPDX-License-Identifier: MIT
// The port column: the five setting lists, the open/close button, the lamp
// and Open_Uart, which every one of them ends in.
#include "base/Controls.h"
#include "base/ErrorReport.h"
#include "base/Prompts.h"
#include "base/TerminalState.h"
#include "app/Unit1.h"
#include "port/LostPort.h"
#include "port/PortList.h"
#include "port/SettingsString.h"
#include "port/TMSComm.h"

#include <QComboBox>
#include <QPushButton>
#include <QScopeGuard>
#include <QTimer>

namespace {

const QString kBadSettings = QStringLiteral("设置不正确!请检查...");

// The selected item: the one whose text the list shows, or -1 when the shown
// text (typed or erased) names none of them.
int SelectedIndex(const QComboBox *list) { return list->findText(list->currentText(), Qt::MatchExactly); }

QByteArray SelectedText(const QComboBox *list) {
    const int i = SelectedIndex(list);
    return i < 0 ? QByteArray() : list->itemText(i).toLatin1();
}

// Shows a setting in its list as the program's own change: its item when it
// has one, else the text alone; the list's change handling does not run.
void ShowSetting(QComboBox *list, const QByteArray &text) {
    const QSignalBlocker quiet(list);
    const int i = list->findText(QString::fromLatin1(text), Qt::MatchExactly);
    list->setCurrentIndex(i);
    if (i < 0) list->setEditText(QString::fromLatin1(text));
}

}  // namespace

// The line of the terminal state shows where the user looks for it: a
// start-up from the command line or a profile, or a profile applied. A list
// that already shows its setting is left as it is: an item chosen stays
// chosen, a text alone stays a text.
void TForm1::ShowLineSettings() {
    const QByteArray port = "COM" + QByteArray::number(Terminal.Port_Number);
    if (Terminal.Port_Number != 0 && port != U_Port->currentText().toLatin1()) ShowSetting(U_Port, port);
    const std::pair<QComboBox *, const QByteArray *> lists[] = {{U_Bond, &Terminal.Baud_Text},
                                                                {U_Check, &Terminal.Parity_Text},
                                                                {U_Data, &Terminal.DataBits_Text},
                                                                {U_Stop, &Terminal.StopBits_Text}};
    for (const auto &[list, text] : lists)
        if (*text != list->currentText().toLatin1()) ShowSetting(list, *text);
}

void TForm1::ShowPortClosed() {
    ShowLineReach();
    U_Status->SetFill(Qt::black);
    U_OPEN->setText(QStringLiteral("打开串口"));
    emit portClosed();
}

void TForm1::Open_Uart() {
    // The close and reopen below keep the device itself open, so its DTR and
    // RTS stay steady; only another device, or the port left closed, lets go.
    const TMSComm::KeepDevice keep(*MSComm1);
    // Until the open below, an answer to an earlier open waits for it there.
    ++preparingOpen_;
    auto prepared = qScopeGuard([this] { --preparingOpen_; });
    if (MSComm1->PortOpen()) MSComm1->SetPortOpen(false);
    // A refused string leaves the control with the settings it had.
    try {
        MSComm1->SetSettings(BuildSettingsString(Terminal.Baud_Text, Terminal.Parity_Text, Terminal.DataBits_Text,
                                                 Terminal.StopBits_Text));
    } catch (const SettingsRejected &) {
        ShowMessage(kBadSettings, kSystemError);
    }
    // Port 0 (no item selected) is refused by the control: the error report.
    MSComm1->SetCommPort(Terminal.Port_Number);
    --preparingOpen_;
    prepared.dismiss();
    OpenPort();
}

// From the open on: at once, or when the system answers an open it kept
// waiting (ResumeOpen); until then the window goes on.
void TForm1::OpenPort() {
    const TMSComm::KeepDevice keep(*MSComm1);
    // The driver has the last word on the settings: one that refuses what
    // the string allowed (a pseudo-terminal refuses even parity) is reported
    // like a refused string, and the port opens with the settings the control
    // falls back to.
    try {
        try {
            MSComm1->SetPortOpen(true);
        } catch (const SettingsRejected &refused) {
            ShowMessage(kBadSettings, kSystemError, refused.Message());
            ShowLineInLists();
            MSComm1->SetPortOpen(true);
        }
    } catch (const PortUnavailable &failure) {
        Terminal.Port_Wanted = false;
        // A server that hangs up at once is tried again; its box is shown once.
        if (!lostPort_->OpenFailed()) {
            ShowPortClosed();
            return;
        }
        try {
            ShowMessage(kPortMissing, kSystemError, failure.Message());
        } catch (const Abandoned &) {
            // The same box is already up: still leave the lamp and button telling the truth.
            ShowPortClosed();
            throw;
        }
        ShowPortClosed();
        return;
    }
    if (MSComm1->Opening()) return;
    // A close and reopen: what waited in the control goes to Dropping. No
    // pause between them: a device stays open across them (KeepDevice) and
    // the loopback has no hardware, so nothing has to settle.
    MSComm1->SetPortOpen(false);
    MSComm1->SetPortOpen(true);
    // The port was only probed.
    if (!Terminal.Port_Wanted) MSComm1->SetPortOpen(false);
    else {
        lostPort_->Remember();
        emit portOpened();
    }
    ShowLineReach();
}

// A raw network port carries bytes only: its line settings stay here.
void TForm1::ShowLineReach() {
    const QString tip = MSComm1->RawNetwork()
                            ? QStringLiteral("网络端口 %1 只传数据: 此设置不改变远端的串口").arg(MSComm1->Device().path)
                            : QString();
    for (QComboBox *list : {U_Bond, U_Check, U_Data, U_Stop}) list->setToolTip(tip);
}

// A refused setting does not stay on show, nor in the state, where it would
// make every later change refused too: each list that names a setting goes
// back to what the line runs at. An erased list keeps its empty text.
void TForm1::ShowLineInLists() {
    const QList<QByteArray> line = MSComm1->Settings().split(',');
    if (line.size() != 4) return;
    const auto show = [](QComboBox *list, QByteArray &field, const QByteArray &text) {
        if (field.isEmpty() || field == text) return;
        field = text;
        ShowSetting(list, text);
    };
    show(U_Bond, Terminal.Baud_Text, line[0]);
    // The line has the parity's letter; the list names it.
    if (Terminal.Parity_Text.left(1) != line[1])
        for (int i = 0; i < U_Check->count(); ++i) {
            const QByteArray name = U_Check->itemText(i).toLatin1();
            if (name.startsWith(line[1])) show(U_Check, Terminal.Parity_Text, name);
        }
    show(U_Data, Terminal.DataBits_Text, line[2]);
    show(U_Stop, Terminal.StopBits_Text, line[3]);
}

// The system answered an open that kept it waiting: the open goes on where
// it stopped, with the settings, port and wish the user has now.
void TForm1::ResumeOpen() {
    // Answered under the settings box of an Open_Uart, which takes the answer at its open.
    if (preparingOpen_ > 0) return;
    OpenPort();
    lostPort_->OpenAnswered();
}

// The user's own action on the port ends any wait for a lost device.
void TForm1::U_OPENClick() {
    lostPort_->Stop();
    if (Terminal.Port_Wanted) {
        Terminal.Port_Wanted = false;
        ShowPortClosed();
        if (MSComm1->PortOpen()) {
            MSComm1->SetPortOpen(false);
        } else if (MSComm1->Opening()) {
            MSComm1->SetPortOpen(false);  // the system's answer is left to nobody
        }
    } else {
        Terminal.Port_Wanted = true;
        U_Status->SetFill(Qt::red);
        U_OPEN->setText(QStringLiteral("关闭串口"));
        if (!MSComm1->PortOpen()) Open_Uart();
    }
}

void TForm1::U_PortChange() {
    lostPort_->Stop();
    Terminal.Port_Number = uint8_t(SelectedIndex(U_Port) + 1);
    Open_Uart();
}

void TForm1::U_BondChange() {
    lostPort_->Stop();
    Terminal.Baud_Text = SelectedText(U_Bond);
    Open_Uart();
}

// A rate from the line menu goes in as a choice in U_Bond, also one no item names.
void TForm1::ChooseBaud(qint32 rate) {
    lostPort_->Stop();
    Terminal.Baud_Text = QByteArray::number(rate);
    ShowSetting(U_Bond, Terminal.Baud_Text);
    Open_Uart();
}

void TForm1::U_CheckChange() {
    lostPort_->Stop();
    Terminal.Parity_Text = SelectedText(U_Check);
    Open_Uart();
}

void TForm1::U_DataChange() {
    lostPort_->Stop();
    Terminal.DataBits_Text = SelectedText(U_Data);
    Open_Uart();
}

void TForm1::U_StopChange() {
    lostPort_->Stop();
    Terminal.StopBits_Text = SelectedText(U_Stop);
    Open_Uart();
}
