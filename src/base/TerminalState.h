// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <cstdint>

enum : uint8_t { SHOW_RAW = 0, SHOW_HEX = 1, SHOW_DEC = 2 };

// The program-wide record. Each field is changed only by the code of the
// subsystem that owns it (noted beside it); anyone may read it.
struct TerminalState {
    bool Port_Wanted = true;           // port
    uint8_t Port_Number = 1;           // port; 0 when U_Port has no item selected
    QByteArray Baud_Text = "9600";     // port
    QByteArray Parity_Text = "NONE";   // port; only the first character is used
    QByteArray DataBits_Text = "8";    // port
    QByteArray StopBits_Text = "1";    // port
    bool Show_On = true;               // receive
    uint8_t Show_Type = SHOW_RAW;      // receive
    uint32_t RX_Total = 0;             // receive counters
    int32_t TX_Total = 0;              // receive counters
    bool File_Sending = false;         // transmit, file mode
    int32_t File_Pos = 1;              // transmit, file mode; 1-based
    bool Save_Named = false;           // log
    bool Top_Most = false;             // extras
};

extern TerminalState Terminal;

// Gives every field its initial value; the program entry calls it before any
// window exists, tests before each fresh form.
void ResetTerminalState();
