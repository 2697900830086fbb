#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs the Debian packages the build needs (only those missing), then
# configures and builds.
#   scripts/setup.sh [--clang] [--target NAME]... [BUILD_DIR [CMAKE_ARGS...]]
# BUILD_DIR is relative to the source tree and defaults to build. --clang also
# installs clang with its sanitizer and fuzzer runtimes and builds with it.
# --target builds only that target (and what it needs); without it, everything.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

packages=(g++ cmake ninja-build pkgconf qt6-base-dev qt6-serialport-dev libicu-dev
          libvterm-dev          # the terminal's engine, found through pkg-config
          liblua5.4-dev         # the scripts' language, found through pkg-config
          fonts-wqy-microhei    # a CJK font, or the Chinese captions show as boxes
          fonts-liberation2     # Liberation Sans stands in for the form's MS Sans Serif; Liberation Mono for the terminal
          qt6-translations-l10n # qtbase_zh_CN.qm: Qt's own buttons and dialogs in Chinese
          socat                 # the tests' far end: a shell on a pseudo-terminal
          ser2net               # the tests' network ports: a serial line served over TCP
          lrzsz                 # the far end of the transfer tests: sx, rx, sb, rb
          dpkg-dev)             # dpkg-shlibdeps, for the Debian package's Depends
use_clang=0
targets=()
while (($#)); do
    case "$1" in
        --clang)
            use_clang=1
            # llvm brings llvm-symbolizer, which names the frames of sanitizer reports.
            packages+=(clang libclang-rt-14-dev llvm)
            shift ;;
        --target)
            targets+=(--target "$2")
            shift 2 ;;
        *) break ;;
    esac
done
build_dir="${1:-build}"
shift || true

as_root() {
    if [[ "$(id -u)" == 0 ]]; then "$@"; else sudo "$@"; fi
}

install_missing() {
    if ! command -v dpkg-query >/dev/null 2>&1 || ! command -v apt-get >/dev/null 2>&1; then
        echo "setup: not a Debian system; make sure these (or your system's equivalents) are installed: ${packages[*]}" >&2
        return 0
    fi
    local missing=() p
    for p in "${packages[@]}"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'ok installed' || missing+=("$p")
    done
    ((${#missing[@]})) || return 0
    if [[ "$(id -u)" != 0 ]] && ! command -v sudo >/dev/null 2>&1; then
        echo "setup: these packages are missing: ${missing[*]}" >&2
        echo "setup: run this as root or install sudo, or install them yourself: apt-get install ${missing[*]}" >&2
        exit 1
    fi
    echo "setup: installing ${missing[*]}"
    # A source that can't be reached only warns; the install below tells whether it mattered.
    as_root apt-get update || echo "setup: apt-get update reported errors; trying the install anyway" >&2
    if ! as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"; then
        echo "setup: could not install: ${missing[*]}" >&2
        exit 1
    fi
}

install_missing

jobs="$(nproc 2>/dev/null || echo 2)"
configure=(cmake -S "$root" -B "$root/$build_dir")
# The generator and the compiler are fixed when a build folder is first configured.
if [[ ! -f "$root/$build_dir/CMakeCache.txt" ]]; then
    configure+=(-G Ninja)
    if ((use_clang)); then
        export CC=clang CXX=clang++
    fi
fi
"${configure[@]}" "$@"
cmake --build "$root/$build_dir" -j "$jobs" "${targets[@]}"
