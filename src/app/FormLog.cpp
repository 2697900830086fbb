// SPDX-License-Identifier: MIT
// Saving the receive display, and the capture log's menu and wiring.
#include "app/ErrorReport.h"
#include "app/Prompts.h"
#include "app/TerminalState.h"
#include "app/Unit1.h"
#include "log/CaptureLog.h"
#include "log/CaptureMenu.h"
#include "log/SaveDisplay.h"
#include "port/TMSComm.h"
#include "view/ByteView.h"

#include <QMenu>
#include <QPushButton>

void TForm1::ConnectSave() {
    On(T_Save, &QPushButton::clicked, this, &TForm1::T_SaveClick);
    On(T_SaveAs, &QPushButton::clicked, this, &TForm1::T_SaveAsClick);
}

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

void TForm1::ConnectCapture() {
    capture_ = new CaptureLog(this);
    // Whatever a close of the port empties out, on any path, is still what
    // came off the line. The log alone is named, as the port's last close
    // comes while the window is going.
    connect(MSComm1, &TMSComm::Dropping, capture_, [log = capture_](const QByteArray &bytes) {
        if (log->Active()) log->Append(bytes);
    });
    captureMenu_ = new CaptureMenu(*capture_, this);
    connect(DISPLAY, &ByteView::menuAboutToShow, captureMenu_, &CaptureMenu::AddEntries);
    connect(captureMenu_, &CaptureMenu::logging, this, &TForm1::ShowCaptureOnCounter);
}
