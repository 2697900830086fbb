// SPDX-License-Identifier: MIT
// The bottom bar's stay-on-top switch, links and exit button.
#include "base/Controls.h"
#include "base/TerminalState.h"
#include "app/Unit1.h"
#include "extras/Contacts.h"
#include "extras/Unit2.h"
#include "extras/WindowExtras.h"

#include <QDesktopServices>
#include <QLabel>
#include <QUrl>

void TForm1::FrontShowClick() {
    Terminal.Top_Most = !Terminal.Top_Most;
    FrontShow->SetCaption(Terminal.Top_Most ? QStringLiteral("OFF") : QStringLiteral("TOP"));
    SetStaysOnTop(this, Terminal.Top_Most);
    if (Form2) SetStaysOnTop(Form2, Terminal.Top_Most);
}

// The browser is started on its own; nothing waits for it or checks it.
void TForm1::Label11Click() { QDesktopServices::openUrl(QUrl(QString::fromUtf8(kUpgradeUrl))); }

void TForm1::Label12Click() {
    if (!Form2) return;
    Form2->Present();
    Form2->Label1->setText(Label10->text());
}

void TForm1::Close_UartClick() { close(); }
