// SPDX-License-Identifier: MIT
// The window's receive side: the poll, the display's controls and menus, the counters.
#include "app/Unit1.h"

#include "base/TerminalState.h"
#include "receive/Counters.h"
#include "receive/ReceivePath.h"
#include "view/ByteView.h"

#include <QCheckBox>
#include <QPushButton>
#include <QRadioButton>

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

// The poll wakes for what the notification announced; the counter counts it.
void TForm1::MSComm1Comm() {
    receive_->Schedule();
    counts_->CountNotification();
}

// The send path's count of one send operation.
void TForm1::Count_Transmission() { counts_->CountOperation(); }

void TForm1::ClearTXRXClick() { counts_->Clear(); }
