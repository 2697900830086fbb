// SPDX-License-Identifier: MIT
#pragma once

// Where users reach whoever ships the program. These are placeholders: set
// them before shipping. The upgrade page is opened in the user's browser, so
// it stays https.
inline constexpr const char *kUpgradeUrl = "https://example.com/serovik/upgrade";
inline constexpr const char *kContactQq = "000000";
inline constexpr const char *kContactMail = "dev@example.com";
