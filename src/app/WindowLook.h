// SPDX-License-Identifier: MIT
#pragma once

class TForm1;

// Gives the main window and its controls their colours, bevels, font, hints,
// cursors and tab order, and the window its border and first placement.
void ApplyLook(TForm1 &form);
