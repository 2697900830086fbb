// SPDX-License-Identifier: MIT
#pragma once

// The columns a character takes on the terminal screen, as libvterm counts
// them: 2 for wide (CJK, fullwidth forms, most emoji), 0 for a combining
// mark, 1 for the rest; a control character counts 1, as the placeholder the
// display draws for it.
int CellColumns(char32_t u);
