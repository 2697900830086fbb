// SPDX-License-Identifier: MIT
#pragma once

class QFont;
class TForm1;

// The main window's design font: "MS Sans Serif" at 11 pixels.
QFont FormFont();

// Gives the main window and its controls their colours, bevels, font, hints,
// cursors and tab order, and the window its border and first placement.
void ApplyLook(TForm1 &form);
