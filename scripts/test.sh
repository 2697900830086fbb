#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs what is missing, builds the tests, and runs them all headless, side
# by side (each makes its own lines, files and options).
# Extra arguments go to ctest, e.g. scripts/test.sh -R tst_startup
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/setup.sh" --target serovik_tests build

export QT_QPA_PLATFORM=offscreen
ctest --test-dir "$root/build" --output-on-failure -j "$(nproc 2>/dev/null || echo 2)" "$@"
