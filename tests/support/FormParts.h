// SPDX-License-Identifier: MIT
// The parts behind the window, which it keeps to itself: the one place tests
// and benchmarks reach them, to drive them as their menus and windows would.
#pragma once

#include "app/Unit1.h"

class FormParts {
public:
    explicit FormParts(const TForm1 &form) : form_(form) {}

    Options &Opts() const { return *form_.options_; }
    LineMenu *PortLineMenu() const { return form_.lineMenu_; }
    ProfileMenu &Profiles() const { return *form_.profileMenu_; }
    ReceivePath &Receive() const { return *form_.receive_; }
    DisplayMenu &DisplayEntries() const { return *form_.displayMenu_; }
    EncodingMenu &Encodings() const { return *form_.encodingMenu_; }
    PlotMenu &Plot() const { return *form_.plotMenu_; }
    SendPath *Sender() const { return form_.sendPath_; }
    SendBoxMenu *SendOptions() const { return form_.sendMenu_; }
    SendBoxHistory *BoxHistory() const { return form_.sendHistory_; }
    CommandWindow *CommandsWindow() const { return form_.commandWindow_; }
    CommandAutomation *CommandsRun() const { return form_.commandAutomation_; }
    FileTransfer *Transfer() const { return form_.transfer_; }
    ScriptEngine *Scripts() const { return form_.scriptEngine_; }
    ScriptWindow *ScriptsWindow() const { return form_.scriptWindow_; }

private:
    const TForm1 &form_;
};

inline FormParts Parts(const TForm1 &form) { return FormParts(form); }
