// SPDX-License-Identifier: MIT
// Saving the receive display.
#include "base/Prompts.h"
#include "base/TerminalState.h"
#include "app/Unit1.h"
#include "log/SaveDisplay.h"
#include "view/ByteView.h"


// The dialog starts from the last name confirmed in it, for the whole run.
bool TForm1::AskSaveName() {
    const FileRequest request{QStringLiteral("Text File(*.txt)|*.txt"),
                              saveName_.isEmpty() ? QStringLiteral("RXData") : saveName_, QStringLiteral("txt")};
    const std::optional<QString> chosen = ActivePrompts().saveFile(request);
    if (!chosen) return false;
    saveName_ = *chosen;
    Terminal.Save_Named = true;
    return true;
}

void TForm1::T_SaveClick() {
    if (!Terminal.Save_Named && !AskSaveName()) return;
    WriteWholeFile(saveName_, DISPLAY->Model().Bytes());
}

void TForm1::T_SaveAsClick() {
    if (!AskSaveName()) return;
    WriteWholeFile(saveName_, DISPLAY->Model().Bytes());
}
