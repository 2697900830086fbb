// SPDX-License-Identifier: MIT
// What a user sees of the window's port and timers, and the few things only
// the program or the system does to them: the one place tests read them.
#pragma once

#include "FormParts.h"
#include "app/Unit1.h"
#include "port/TMSComm.h"

#include <QByteArray>
#include <QSignalBlocker>
#include <QSignalSpy>
#include <QTimer>

// What the line runs at, as the lamp's tooltip names it: "9600,N,8,1".
inline QByteArray LineSettings(const TForm1 &form) { return form.MSComm1->Settings(); }
// Whether bytes go through: the line is held open.
inline bool PortIsOpen(const TForm1 &form) { return form.MSComm1->PortOpen(); }
// Whether the open still waits for the system to answer (the lamp red, nothing goes through).
inline bool OpenWaits(const TForm1 &form) { return form.MSComm1->Opening(); }
// Bytes that have arrived and that the window has not taken for the display yet.
inline int WaitingToBeTaken(TForm1 &form) { return form.MSComm1->InBufferCount(); }
// What the program has written that has not left the port yet.
inline qint64 WaitingToGo(const TForm1 &form) { return form.MSComm1->OutBufferCount(); }

// The modem lines as the line menu's entries leave them.
inline bool DtrOn(const TForm1 &form) { return form.MSComm1->DTREnable(); }
inline bool RtsOn(const TForm1 &form) { return form.MSComm1->RTSEnable(); }
inline bool BreakLasts(const TForm1 &form) { return form.MSComm1->BreakOn(); }
inline int FlowControl(const TForm1 &form) { return form.MSComm1->Handshaking(); }
// DTR and RTS set as the line menu's entries set them, enabled or not.
inline void SetModemLines(TForm1 &form, bool dtr, bool rts) {
    form.MSComm1->SetDTREnable(dtr);
    form.MSComm1->SetRTSEnable(rts);
}

// While it lives the window takes nothing off the port, as when it is busy:
// what arrives waits there.
class HeldPoll {
public:
    explicit HeldPoll(TForm1 &form) : blocked_(form.Timer1) {}

private:
    const QSignalBlocker blocked_;
};

// One entry per notification the port gives of bytes arriving.
struct PortNotifications : QSignalSpy {
    explicit PortNotifications(TForm1 &form) : QSignalSpy(form.MSComm1, &TMSComm::OnComm) {}
};
// One entry per tick of the send timer (auto-send, file sending).
struct SendTicks : QSignalSpy {
    explicit SendTicks(TForm1 &form) : QSignalSpy(form.Timer2, &QTimer::timeout) {}
};
// Whether the send timer runs, and its period.
inline bool SendTimerRuns(const TForm1 &form) { return form.Timer2->isActive(); }
inline int SendPeriodMs(const TForm1 &form) { return form.Timer2->interval(); }
// Runs watch after each tick of the send timer, once the tick has done its work.
template <class Watch>
void AfterEachSendTick(TForm1 &form, QObject *context, Watch watch) {
    QObject::connect(form.Timer2, &QTimer::timeout, context, watch);
}

// The port closes under the program while the user still wants it open.
inline void PortClosesUnderTheProgram(TForm1 &form) { form.MSComm1->SetPortOpen(false); }
// The program writes to the port itself, past the send area, its counting and its line ends.
inline void ProgramWrites(TForm1 &form, const QByteArray &bytes) { form.MSComm1->SetOutput(bytes); }
