// SPDX-License-Identifier: MIT
// Profiles: the window's set-up taken as a whole, and put back.
#include "base/Options.h"
#include "app/ProfileMenu.h"
#include "base/TerminalState.h"
#include "app/Unit1.h"
#include "console/Console.h"
#include "port/LineMenu.h"
#include "port/LostPort.h"
#include "port/PortNames.h"
#include "port/TMSComm.h"
#include "receive/DisplayMenu.h"
#include "receive/EncodingMenu.h"
#include "transmit/SendMenu.h"

#include <QCheckBox>
#include <QRadioButton>

Profile TForm1::CurrentProfile() const {
    Profile p;
    if (Terminal.Port_Number != 0) p.port = Terminal.Port_Number;
    p.mapping = options_->PortMapping(p.port);
    p.baud = Terminal.Baud_Text;
    p.parity = Terminal.Parity_Text;
    p.dataBits = Terminal.DataBits_Text;
    p.stopBits = Terminal.StopBits_Text;
    p.flow = lineMenu_->RunFlow();
    p.dtr = MSComm1->DTREnable();
    p.rts = MSComm1->RTSEnable();
    p.show = Terminal.Show_Type;
    p.autoClear = T_AutoClear->isChecked();
    p.encoding = options_->TextEncoding();
    p.stamps = options_->Timestamps();
    p.frameGapMs = options_->FrameGapMs();
    const SendSettings send = sendPath_->Settings();
    p.hexSend = send.hex;
    p.ending = send.ending;
    p.checksum = send.checksum;
    p.enterSends = options_->EnterSends();
    return p;
}

// Each part is told as its own entries would tell it; the port reopens last,
// on the profile's COMn, with its line and lines. Only that port's mapping is
// the profile's: the others stay as the user has them.
void TForm1::ApplyProfile(const Profile &profile) {
    lostPort_->Stop();
    options_->SetPortMapping(profile.port, profile.mapping);
    T_AutoClear->setChecked(profile.autoClear);
    ShowFormat(profile.show);
    options_->SetTextEncoding(profile.encoding);
    encodingMenu_->Apply();
    displayMenu_->StampsClick(profile.stamps);
    displayMenu_->FrameGapClick(profile.frameGapMs);
    sendMenu_->SetSendSettings({profile.hexSend, profile.ending, profile.checksum});
    sendMenu_->EnterSendsClick(profile.enterSends);
    lineMenu_->SetLines(profile.flow, profile.dtr, profile.rts);
    Terminal.Port_Number = profile.port;
    Terminal.Baud_Text = profile.baud;
    Terminal.Parity_Text = profile.parity;
    Terminal.DataBits_Text = profile.dataBits;
    Terminal.StopBits_Text = profile.stopBits;
    ShowLineSettings();
    Open_Uart();
}

// Before the parts are made, which read them.
void TForm1::StoreProfileOptions(const Profile &profile) {
    options_->SetPortMapping(profile.port, profile.mapping);
    options_->SetFlowControl(profile.flow);
    options_->SetDtr(profile.dtr);
    options_->SetRts(profile.rts);
    options_->SetTextEncoding(profile.encoding);
    options_->SetTimestamps(profile.stamps);
    options_->SetFrameGapMs(profile.frameGapMs);
    options_->SetHexSend(profile.hexSend);
    options_->SetSendLineEnding(profile.ending);
    options_->SetSendChecksum(profile.checksum);
    options_->SetEnterSends(profile.enterSends);
}

// As the format's own clicks set it.
void TForm1::ShowFormat(uint8_t show) {
    T_TypeSet->setChecked(show != SHOW_RAW);
    if (show != SHOW_RAW) (show == SHOW_DEC ? T_Type_Dec : T_Type_Hex)->setChecked(true);
    T_TypeSetClick();
    console_->Refresh();
}
