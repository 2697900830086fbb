// SPDX-License-Identifier: MIT
#pragma once

class QFont;

// The design font of both windows: "MS Sans Serif" at 11 pixels.
QFont FormFont();
