#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs what is missing, builds, and runs every test headless.
# Extra arguments go to ctest, e.g. scripts/test.sh -R tst_startup
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/setup.sh" build

export QT_QPA_PLATFORM=offscreen
ctest --test-dir "$root/build" --output-on-failure "$@"
