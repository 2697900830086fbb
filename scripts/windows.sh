#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds serovik.exe for 64-bit Windows on Debian and packs it with what it
# needs to run into dist/serovik-<version>-win64.zip.
#   scripts/windows.sh          build and pack
#   scripts/windows.sh --test   the same, then run the program and the tests under Wine
#   --qtserialport TARBALL      (or SEROVIK_QTSERIALPORT_TARBALL) Qt's own
#                               qtserialport-everywhere-src-<version>.tar.xz, for
#                               where the archive does not serve Debian's source
#   --libvterm TARBALL          (or SEROVIK_LIBVTERM_TARBALL) Debian's
#                               libvterm_<version>.orig.tar.gz, for the same case
#   --lua TARBALL               (or SEROVIK_LUA_TARBALL) Debian's
#                               lua5.4_<version>.orig.tar.gz, for the same case
# Qt for MinGW is built once from Debian's qtbase source (QtSerialPort from
# Debian's source too, or from that tarball, checked against the SHA-256 Qt
# publishes for it, or SEROVIK_QTSERIALPORT_SHA256) and kept in
# ~/.cache/serovik/qt-mingw, keyed by every input it was built from.
# libvterm is built as a static library from Debian's source of the version the
# Linux build uses (or from that tarball, checked against the SHA-256 Debian's
# source package gives for it, or SEROVIK_LIBVTERM_SHA256) and kept in
# ~/.cache/serovik/vterm-mingw the same way. Lua 5.4 likewise, from Debian's
# lua5.4 source (its patches applied; a tarball given has none of them), in
# ~/.cache/serovik/lua-mingw.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
run_test=0
serialport_tarball="${SEROVIK_QTSERIALPORT_TARBALL:-}"
vterm_tarball="${SEROVIK_LIBVTERM_TARBALL:-}"
lua_tarball="${SEROVIK_LUA_TARBALL:-}"
usage() { echo "usage: scripts/windows.sh [--test] [--qtserialport TARBALL] [--libvterm TARBALL] [--lua TARBALL]" >&2; exit 2; }
while (($#)); do
    case "$1" in
        --test) run_test=1 ;;
        --qtserialport) (($# > 1)) || usage; serialport_tarball="$2"; shift ;;
        --libvterm) (($# > 1)) || usage; vterm_tarball="$2"; shift ;;
        --lua) (($# > 1)) || usage; lua_tarball="$2"; shift ;;
        *) usage ;;
    esac
    shift
done

say() { echo "windows: $*" >&2; }
die() { say "$*"; exit 1; }
as_root() {
    if [[ "$(id -u)" == 0 ]]; then "$@"; else sudo "$@"; fi
}

packages=(cmake ninja-build dpkg-dev xz-utils zip unzip
          qt6-base-dev qt6-base-dev-tools qt6-serialport-dev  # the host tools: moc, rcc, uic
          libvterm-dev  # its version is the one built for Windows
          qt6-translations-l10n  # qtbase_zh_CN.qm, the same file for the same Qt on Windows
          liblua5.4-dev  # so is its
          g++-mingw-w64-x86-64-posix mingw-w64)
((run_test)) && packages+=(wine64 xvfb xdotool x11-xserver-utils python3 fonts-wqy-microhei fonts-liberation2
                           x11-apps)  # xwd: the screen of a failed run

apt_updated=0
apt_update() {
    ((apt_updated)) && return 0
    as_root apt-get update || say "apt-get update reported errors; going on"
    apt_updated=1
}

install_missing() {
    command -v dpkg-query >/dev/null && command -v apt-get >/dev/null ||
        die "this script needs Debian (dpkg and apt-get)"
    local missing=() p
    for p in "${packages[@]}"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'ok installed' || missing+=("$p")
    done
    ((${#missing[@]})) || return 0
    if [[ "$(id -u)" != 0 ]] && ! command -v sudo >/dev/null; then
        die "missing packages: ${missing[*]}; run as root, install sudo, or: apt-get install ${missing[*]}"
    fi
    say "installing ${missing[*]}"
    apt_update
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}" ||
        die "could not install: ${missing[*]}"
}

# The deb-src twin of every enabled Debian entry, in a file of our own, so
# `apt-get source` works. Existing files are never edited; rerunning writes the
# same file again.
srclist=/etc/apt/sources.list.d/serovik-deb-src.sources
ensure_deb_src() {
    # Sources already configured elsewhere need no twin (apt would warn of duplicates).
    local f
    for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
        [[ -f "$f" && "$f" != "$srclist" ]] || continue
        grep -qE '^[[:space:]]*(deb-src[[:space:]]|Types:.*deb-src)' "$f" && return 0
    done
    local codename
    codename="$(. /etc/os-release && echo "${VERSION_CODENAME:-}")"
    [[ -n "$codename" ]] || die "cannot tell the Debian release from /etc/os-release"
    local want
    want="$(
        {
            # One-line entries: deb [options] URI SUITE COMPONENTS...
            for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
                [[ -f "$f" ]] || continue
                awk -v c="$codename" '
                    $1 == "deb" {
                        i = 2; opts = ""
                        if ($2 ~ /^\[/) { while ($i !~ /\]$/) { opts = opts $i " "; i++ } opts = opts $i " "; i++ }
                        uri = $i; suite = $(i + 1); comps = ""
                        for (j = i + 2; j <= NF && $j !~ /^#/; j++) comps = comps " " $j
                        sb = ""
                        if (match(opts, /signed-by=[^] ]*/)) sb = "Signed-By: " substr(opts, RSTART + 10, RLENGTH - 10) "\n"
                        if (suite ~ ("^" c "(-updates|-security|-backports)?$"))
                            printf "Types: deb-src\nURIs: %s\nSuites: %s\nComponents:%s\n%s\n", uri, suite, comps, sb
                    }' "$f"
            done
            # deb822 entries: copy each Debian stanza with Types: deb-src.
            for f in /etc/apt/sources.list.d/*.sources; do
                [[ -f "$f" && "$f" != "$srclist" ]] || continue
                awk -v c="$codename" '
                    function flush() {
                        if (n && types ~ /(^| )deb( |$)/ && enabled != "no" && debian) {
                            for (k = 1; k <= n; k++) {
                                if (lines[k] ~ /^Types:/) print "Types: deb-src"; else print lines[k]
                            }
                            print ""
                        }
                        n = 0; types = ""; enabled = ""; debian = 0
                    }
                    /^[[:space:]]*$/ { flush(); next }
                    /^#/ { next }
                    {
                        lines[++n] = $0
                        if ($1 == "Types:") { types = $0; sub(/^Types:[[:space:]]*/, "", types) }
                        if ($1 == "Enabled:") enabled = tolower($2)
                        if ($1 == "Suites:") {
                            debian = 1
                            for (k = 2; k <= NF; k++) if ($k !~ ("^" c "(-updates|-security|-backports)?$")) debian = 0
                        }
                    }
                    END { flush() }' "$f"
            done
        } | sed -e '/^$/N;/^\n$/D'
    )"
    [[ -n "$want" ]] || die "found no Debian $codename entry in the apt sources to add a deb-src entry for"
    if [[ -f "$srclist" ]] && [[ "$(cat "$srclist")" == "$want" ]]; then
        return 0
    fi
    say "adding deb-src entries for Debian's own archive in $srclist"
    printf '%s\n' "$want" | as_root tee "$srclist.new" >/dev/null
    as_root mv "$srclist.new" "$srclist"
    apt_updated=0
    apt_update
}

# Fetches and unpacks Debian's source of package=version into $1; 0 on success.
apt_source() {
    local dir="$1" package="$2"
    mkdir -p "$dir"
    (cd "$dir" && apt-get source -q "$package" >apt-source.log 2>&1)
}

# A package's source, unpacked into DIR: Debian's, when the archive serves it,
# or else the tarball given, checked against its SHA-256. Sets src_tree (the
# unpacked tree), src_origin (for the logs) and src_id (for the stamps).
#   fetch_source NAME DIR PACKAGE=VERSION TREE_GLOB TARBALL SHA256 TREE FILE FETCH_HINT SHA_HINT
# TREE is the tarball's top folder, FILE one it must hold; the hints say how
# to get a tarball, or its SHA-256, when none is known.
fetch_source() {
    local name="$1" dir="$2" package="$3" glob="$4" tarball="$5" want="$6" tree="$7" file="$8" got
    ensure_deb_src
    rm -rf "$dir"
    if apt_source "$dir" "$package" 2>/dev/null &&
        src_tree="$(find "$dir" -mindepth 1 -maxdepth 1 -type d -name "$glob" | head -1)" && [[ -n "$src_tree" ]]; then
        src_origin="Debian's ${package%%=*} ${package#*=} source"
        src_id="deb:${package#*=}"
        return 0
    fi
    [[ -n "$tarball" ]] || die "no $name source: 'apt-get source $package' failed (see $dir/apt-source.log); $9"
    [[ -f "$tarball" ]] || die "the $name tarball $tarball does not exist"
    [[ -n "$want" ]] || die "no SHA-256 is known for $name: ${10}"
    got="$(sha256sum "$tarball" | cut -d' ' -f1)"
    [[ "$got" == "$want" ]] || die "$tarball has SHA-256 $got, not $want"
    rm -rf "$dir" && mkdir -p "$dir"
    tar -xf "$tarball" -C "$dir"
    src_tree="$dir/$tree"
    [[ -e "$src_tree/$file" ]] || die "$tarball holds no $tree/$file"
    src_origin="$(basename "$tarball") (SHA-256 $got)"
    src_id="tar:$got"
}

install_missing

cache="${XDG_CACHE_HOME:-$HOME/.cache}/serovik"
jobs="$(nproc 2>/dev/null || echo 2)"
host_deb="$(dpkg-query -W -f='${Version}' qt6-base-dev)"   # e.g. 6.4.2+dfsg-10
qt_version="${host_deb%%[+~-]*}"
# The cross compiler, its runtime and headers, binutils, and the host Qt tools
# all go into the cross Qt: a change of any of them builds it again.
toolchain_debs="$(dpkg-query -W -f='${Package}=${Version}\n' g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix \
    mingw-w64-x86-64-dev binutils-mingw-w64-x86-64 qt6-base-dev-tools 2>/dev/null)"

# The MinGW toolchain; the cross Qt's own toolchain file loads it by this path.
toolchain_text="set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)"

qt_options=(-release -shared -xplatform win32-g++ -qt-host-path /usr
            -no-icu -no-opengl -no-dbus -no-feature-vulkan
            -qt-zlib -qt-pcre -qt-libpng -qt-libjpeg -qt-harfbuzz -qt-freetype -qt-doubleconversion
            # Debian's +dfsg source lacks sqlite and wintab.
            -no-feature-sql -no-feature-tabletevent
            # QtNetwork carries the network ports; no TLS is needed for them.
            -no-openssl -no-feature-printsupport -no-feature-concurrent -no-feature-xml
            -nomake examples -nomake tests)
key="$(printf '%s\n' "$host_deb" "$toolchain_debs" "$toolchain_text" "${qt_options[@]}" | sha256sum | cut -c1-12)"
prefix="$cache/qt-mingw/$qt_version-$key"
toolchain="$prefix/mingw-w64.cmake"

build_qtbase() {
    [[ -f "$prefix/.qtbase-done" ]] && return 0
    ensure_deb_src
    local src="$cache/src/qtbase-$host_deb"
    if [[ ! -f "$src/.unpacked" ]]; then
        say "fetching Debian's qtbase $host_deb source"
        rm -rf "$src"
        apt_source "$src" "qt6-base=$host_deb" || {
            cat "$src/apt-source.log" >&2
            die "apt-get source qt6-base=$host_deb failed"
        }
        touch "$src/.unpacked"
    fi
    local tree
    tree="$(find "$src" -mindepth 1 -maxdepth 1 -type d -name 'qt6-base-*' | head -1)"
    [[ -n "$tree" ]] || die "no qt6-base source tree in $src"

    say "building qtbase $qt_version for MinGW into $prefix (a few minutes, once)"
    rm -rf "$prefix" "$cache/build/qtbase-$key"
    mkdir -p "$prefix" "$cache/build/qtbase-$key"
    printf '%s\n' "$toolchain_text" >"$toolchain"
    local t0=$SECONDS
    (
        cd "$cache/build/qtbase-$key"
        "$tree/configure" -prefix "$prefix" "${qt_options[@]}" -- -G Ninja \
            -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
            -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake >configure.log 2>&1 ||
            { tail -40 configure.log >&2; exit 1; }
        say "qtbase configured in $((SECONDS - t0)) s"
        cmake --build . --parallel "$jobs" >build.log 2>&1 || { tail -40 build.log >&2; exit 1; }
        cmake --install . >install.log 2>&1 || { tail -20 install.log >&2; exit 1; }
    ) || die "the qtbase build failed; its logs are in $cache/build/qtbase-$key"
    rm -rf "$cache/build/qtbase-$key"
    say "qtbase built in $((SECONDS - t0)) s"
    touch "$prefix/.qtbase-done"
}

# Qt's licences and those of the third-party code built into it.
qtbase_licences() {
    [[ -f "$prefix/licenses/.qtbase" ]] && return 0
    local tree d
    tree="$(find "$cache/src/qtbase-$host_deb" -mindepth 1 -maxdepth 1 -type d -name 'qt6-base-*' | head -1)"
    [[ -n "$tree" ]] || die "the qtbase source in $cache/src is gone; remove $prefix to build it again"
    rm -rf "$prefix/licenses/qtbase" && mkdir -p "$prefix/licenses/qtbase/3rdparty"
    cp "$tree/LICENSES"/* "$prefix/licenses/qtbase/"
    for d in "$tree"/src/3rdparty/*/; do
        local name files
        name="$(basename "$d")"
        mapfile -t files < <(find "$d" -maxdepth 1 -type f \( -iname 'LICENSE*' -o -iname 'COPYING*' -o -iname 'NOTICE*' \))
        ((${#files[@]})) || continue
        mkdir -p "$prefix/licenses/qtbase/3rdparty/$name"
        cp "${files[@]}" "$prefix/licenses/qtbase/3rdparty/$name/"
    done
    touch "$prefix/licenses/.qtbase"
}

build_qtbase
qtbase_licences

# QtSerialPort: Debian's source where the archive serves it, else Qt's own
# tarball of the same version, named by the user and checked against the
# SHA-256 Qt publishes beside it on download.qt.io.
declare -A qt_published_sha256=(
    [6.4.2]=336d95919037800184b3c3de8ccb6f62954b20f3756c05adce8d5010504340fa
)
serialport_patch="$root/packaging/windows/qtserialport-read-at-open.patch"
sp_deb="$(dpkg-query -W -f='${Version}' qt6-serialport-dev)"
# What the module is built from; its stamp covers that, the patch and (through
# $prefix) the qtbase it is built against.
serialport_source() {
    local url="https://download.qt.io/official_releases/qt/${qt_version%.*}/$qt_version/submodules/qtserialport-everywhere-src-$qt_version.tar.xz"
    fetch_source "QtSerialPort $qt_version" "$cache/src/qtserialport-$sp_deb" "qt6-serialport=$sp_deb" 'qt6-serialport-*' \
        "$serialport_tarball" "${SEROVIK_QTSERIALPORT_SHA256:-${qt_published_sha256[$qt_version]:-}}" \
        "qtserialport-everywhere-src-$qt_version" LICENSES \
        "download $url and pass it with --qtserialport TARBALL" \
        "set SEROVIK_QTSERIALPORT_SHA256 to the one in $url.sha256"
    sp_tree="$src_tree" sp_origin="$src_origin" sp_id="$src_id"
}
build_qtserialport() {

    stamp_of() { printf '%s\n' "$1" "$(sha256sum <"$serialport_patch")" | sha256sum | cut -c1-12; }
    # Debian's source is preferred whenever the archive has it: a stamp for it
    # is enough without fetching it again.
    [[ -f "$prefix/.qtserialport-$(stamp_of "deb:$sp_deb")" ]] && return 0
    if [[ -n "$serialport_tarball" && -f "$serialport_tarball" ]] &&
        [[ -f "$prefix/.qtserialport-$(stamp_of "tar:$(sha256sum "$serialport_tarball" | cut -d' ' -f1)")" ]]; then
        return 0
    fi
    local sp_tree="" sp_origin="" sp_id=""
    serialport_source
    local sp_key
    sp_key="$(stamp_of "$sp_id")"
    [[ -f "$prefix/.qtserialport-$sp_key" ]] && { rm -rf "$cache/src/qtserialport-$sp_deb"; return 0; }
    patch -d "$sp_tree" -p1 --forward --silent <"$serialport_patch" || die "the QtSerialPort patch does not apply to $sp_origin"
    say "building QtSerialPort from $sp_origin"
    local t0=$SECONDS b="$cache/build/qtserialport-$key"
    rm -rf "$b" && mkdir -p "$b"
    (
        cd "$b"
        "$prefix/bin/qt-configure-module" "$sp_tree" >configure.log 2>&1 || { tail -40 configure.log >&2; exit 1; }
        cmake --build . --parallel "$jobs" >build.log 2>&1 || { tail -40 build.log >&2; exit 1; }
        cmake --install . >install.log 2>&1 || { tail -20 install.log >&2; exit 1; }
    ) || die "the QtSerialPort build failed; its logs are in $b"
    rm -rf "$prefix/licenses/qtserialport" && mkdir -p "$prefix/licenses/qtserialport"
    cp "$sp_tree/LICENSES"/* "$prefix/licenses/qtserialport/"
    printf '%s\n' "$sp_origin" >"$prefix/qtserialport-origin.txt"
    rm -rf "$b" "$cache/src/qtserialport-$sp_deb"
    say "QtSerialPort built in $((SECONDS - t0)) s"
    rm -f "$prefix"/.qtserialport-*
    touch "$prefix/.qtserialport-$sp_key"
}

build_qtserialport

# libvterm: plain C99 whose generated tables (the encodings, the wide
# characters) come in its source, so its src/*.c are compiled here directly
# rather than through its Makefile and the host's libtool. Static, so the zip
# needs no DLL for it.
declare -A vterm_debian_sha256=(   # of libvterm_<version>.orig.tar.gz, from the .dsc of Debian's source
    [0.1.4-1]=bc70349e95559c667672fc8c55b9527d9db9ada0fb80a3beda533418d782d3dd
)
vterm_deb="$(dpkg-query -W -f='${Version}' libvterm-dev)"   # e.g. 0.1.4-1
vterm_version="${vterm_deb%%[+~-]*}"
vterm_cflags=(-std=c99 -O2 -Wall)
vterm_key="$(printf '%s\n' "$vterm_deb" \
    "$(dpkg-query -W -f='${Package}=${Version}\n' gcc-mingw-w64-x86-64-posix mingw-w64-x86-64-dev binutils-mingw-w64-x86-64)" \
    "${vterm_cflags[@]}" | sha256sum | cut -c1-12)"
vterm_prefix="$cache/vterm-mingw/$vterm_version-$vterm_key"
vterm_source() {
    local pool="https://deb.debian.org/debian/pool/main/libv/libvterm/libvterm_$vterm_version.orig.tar.gz"
    fetch_source "libvterm $vterm_deb" "$cache/src/libvterm-$vterm_deb" "libvterm=$vterm_deb" 'libvterm-*' \
        "$vterm_tarball" "${SEROVIK_LIBVTERM_SHA256:-${vterm_debian_sha256[$vterm_deb]:-}}" \
        "libvterm-$vterm_version" include/vterm.h \
        "download $pool and pass it with --libvterm TARBALL" \
        "set SEROVIK_LIBVTERM_SHA256 to the one 'apt-cache showsrc libvterm' lists for libvterm_$vterm_version.orig.tar.gz"
    vt_tree="$src_tree" vt_origin="$src_origin" vt_id="$src_id"
}
build_vterm() {
    vterm_stamp() { printf '%s\n' "$1" | sha256sum | cut -c1-12; }
    # As for QtSerialPort: a stamp for Debian's source is enough without fetching it again.
    [[ -f "$vterm_prefix/.vterm-$(vterm_stamp "deb:$vterm_deb")" ]] && return 0
    if [[ -n "$vterm_tarball" && -f "$vterm_tarball" ]] &&
        [[ -f "$vterm_prefix/.vterm-$(vterm_stamp "tar:$(sha256sum "$vterm_tarball" | cut -d' ' -f1)")" ]]; then
        return 0
    fi
    local vt_tree="" vt_origin="" vt_id=""
    vterm_source
    say "building libvterm from $vt_origin"
    local t0=$SECONDS b="$cache/build/libvterm-$vterm_key" c
    rm -rf "$b" "$vterm_prefix" && mkdir -p "$b" "$vterm_prefix/include" "$vterm_prefix/lib"
    (
        cd "$vt_tree"
        for c in src/*.c; do
            x86_64-w64-mingw32-gcc-posix "${vterm_cflags[@]}" -Iinclude -c "$c" -o "$b/$(basename "$c" .c).o" ||
                exit 1
        done >"$b/build.log" 2>&1
        x86_64-w64-mingw32-ar rcs "$vterm_prefix/lib/libvterm.a" "$b"/*.o
    ) || { tail -30 "$b/build.log" >&2; die "the libvterm build failed; its log is in $b"; }
    cp "$vt_tree"/include/*.h "$vterm_prefix/include/"
    cp "$vt_tree/LICENSE" "$vterm_prefix/LICENSE"
    # Debian's copyright file also names the permissive licence of src/unicode.c.
    cp /usr/share/doc/libvterm-dev/copyright "$vterm_prefix/copyright"
    printf '%s\n' "$vt_origin" >"$vterm_prefix/origin.txt"
    rm -rf "$b" "$cache/src/libvterm-$vterm_deb"
    say "libvterm built in $((SECONDS - t0)) s"
    touch "$vterm_prefix/.vterm-$(vterm_stamp "$vt_id")"
}

build_vterm

# Lua 5.4: plain C, so its src/*.c (all but the lua and luac programs) are
# compiled here directly, with the flags Debian builds it with. Static, as
# libvterm is.
declare -A lua_debian_sha256=(   # of lua5.4_<version>.orig.tar.gz, from the .dsc of Debian's source
    [5.4.4-3+deb12u1]=164c7849653b80ae67bec4b7473b884bf5cc8d2dca05653475ec2ed27b9ebf61
)
lua_deb="$(dpkg-query -W -f='${Version}' liblua5.4-dev)"   # e.g. 5.4.4-3+deb12u1
lua_version="${lua_deb%%[+~-]*}"
lua_cflags=(-std=gnu99 -O2 -Wall -DLUA_COMPAT_5_3)
lua_key="$(printf '%s\n' "$lua_deb" \
    "$(dpkg-query -W -f='${Package}=${Version}\n' gcc-mingw-w64-x86-64-posix mingw-w64-x86-64-dev binutils-mingw-w64-x86-64)" \
    "${lua_cflags[@]}" | sha256sum | cut -c1-12)"
lua_prefix="$cache/lua-mingw/$lua_version-$lua_key"
lua_source() {
    local pool="https://deb.debian.org/debian/pool/main/l/lua5.4/lua5.4_$lua_version.orig.tar.gz"
    fetch_source "lua5.4 $lua_deb" "$cache/src/lua5.4-$lua_deb" "lua5.4=$lua_deb" 'lua5.4-*' \
        "$lua_tarball" "${SEROVIK_LUA_SHA256:-${lua_debian_sha256[$lua_deb]:-}}" \
        "lua-$lua_version" src/lua.h \
        "download $pool and pass it with --lua TARBALL" \
        "set SEROVIK_LUA_SHA256 to the one 'apt-cache showsrc lua5.4' lists for lua5.4_$lua_version.orig.tar.gz"
    lu_tree="$src_tree" lu_origin="$src_origin" lu_id="$src_id"
}
build_lua() {
    lua_stamp() { printf '%s\n' "$1" | sha256sum | cut -c1-12; }
    [[ -f "$lua_prefix/.lua-$(lua_stamp "deb:$lua_deb")" ]] && return 0
    if [[ -n "$lua_tarball" && -f "$lua_tarball" ]] &&
        [[ -f "$lua_prefix/.lua-$(lua_stamp "tar:$(sha256sum "$lua_tarball" | cut -d' ' -f1)")" ]]; then
        return 0
    fi
    local lu_tree="" lu_origin="" lu_id=""
    lua_source
    say "building Lua from $lu_origin"
    local t0=$SECONDS b="$cache/build/lua-$lua_key" c
    rm -rf "$b" "$lua_prefix" && mkdir -p "$b" "$lua_prefix/include" "$lua_prefix/lib"
    (
        cd "$lu_tree"
        for c in src/*.c; do
            case "$(basename "$c")" in lua.c | luac.c) continue ;; esac
            x86_64-w64-mingw32-gcc-posix "${lua_cflags[@]}" -c "$c" -o "$b/$(basename "$c" .c).o" || exit 1
        done >"$b/build.log" 2>&1
        x86_64-w64-mingw32-ar rcs "$lua_prefix/lib/liblua.a" "$b"/*.o
    ) || { tail -30 "$b/build.log" >&2; die "the Lua build failed; its log is in $b"; }
    cp "$lu_tree"/src/{lua.h,luaconf.h,lualib.h,lauxlib.h,lua.hpp} "$lua_prefix/include/"
    # Lua's licence is the notice at the end of lua.h; Debian's copyright file names it too.
    sed -n '/^\* Copyright (C)/,/^\*\*\*\*/p' "$lu_tree/src/lua.h" | sed -e '$d' -e 's/^\* \{0,1\}//' >"$lua_prefix/LICENSE"
    [[ -s "$lua_prefix/LICENSE" ]] || die "found no licence notice in Lua's lua.h"
    cp /usr/share/doc/liblua5.4-dev/copyright "$lua_prefix/copyright"
    printf '%s\n' "$lu_origin" >"$lua_prefix/origin.txt"
    rm -rf "$b" "$cache/src/lua5.4-$lua_deb"
    say "Lua built in $((SECONDS - t0)) s"
    touch "$lua_prefix/.lua-$(lua_stamp "$lu_id")"
}

build_lua

# The program itself, and its tests, with the cross Qt.
version="$(sed -n 's/^project(serovik VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")"
[[ -n "$version" ]] || die "cannot read the program's version from CMakeLists.txt"
build="$root/build-win"
# The toolchain is fixed at a build folder's first configure: a folder made
# with another cross Qt is made again.
if [[ -f "$build/CMakeCache.txt" && "$(cat "$build/.cross-qt" 2>/dev/null)" != "$prefix" ]]; then
    say "the cross Qt changed; configuring build-win afresh"
    rm -rf "$build"
fi
mkdir -p "$build"
t0=$SECONDS
configure=(cmake -S "$root" -B "$build")
if [[ ! -f "$build/CMakeCache.txt" ]]; then
    printf '%s\n' "$prefix" >"$build/.cross-qt"
    configure+=(-G Ninja -DCMAKE_BUILD_TYPE=Release
                -DCMAKE_TOOLCHAIN_FILE="$prefix/lib/cmake/Qt6/qt.toolchain.cmake"
                -DCMAKE_CROSSCOMPILING_EMULATOR=/usr/lib/wine/wine64)
fi
# Named at every configure: a rebuilt libvterm or Lua has a new folder.
configure+=(-DSEROVIK_VTERM_ROOT="$vterm_prefix" -DSEROVIK_LUA_ROOT="$lua_prefix")
"${configure[@]}" >"$build/windows-build.log" 2>&1 || { tail -30 "$build/windows-build.log" >&2; die "configuring the Windows build failed"; }
cmake --build "$build" --parallel "$jobs" >>"$build/windows-build.log" 2>&1 ||
    { grep -E 'error|Error' "$build/windows-build.log" | head -30 >&2; die "the Windows build failed (see build-win/windows-build.log)"; }
say "serovik.exe built in $((SECONDS - t0)) s"

# The zip, laid out as windeployqt lays out a Qt program: the DLLs beside the
# program, the plugins in their folders.
name="serovik-$version-win64"
stage="$root/dist/$name"
zip_file="$root/dist/$name.zip"
rm -rf "$stage" "$zip_file" && mkdir -p "$stage/platforms" "$stage/styles" "$stage/imageformats" "$stage/LICENSES" "$stage/translations"
x86_64-w64-mingw32-strip -o "$stage/serovik.exe" "$build/serovik.exe"
# The Qt modules the program imports (Qt6Network comes with the network ports).
while IFS= read -r dll; do
    cp "$prefix/bin/$dll" "$stage/"
done < <(x86_64-w64-mingw32-objdump -p "$stage/serovik.exe" | sed -n 's/^\s*DLL Name: \(Qt6[A-Za-z]*\.dll\)$/\1/p')
cp "$prefix/plugins/platforms/qwindows.dll" "$stage/platforms/"
cp "$prefix"/plugins/styles/*.dll "$stage/styles/" 2>/dev/null || rmdir "$stage/styles"
for p in qgif qico qjpeg; do
    [[ -f "$prefix/plugins/imageformats/$p.dll" ]] && cp "$prefix/plugins/imageformats/$p.dll" "$stage/imageformats/"
done
rmdir "$stage/imageformats" 2>/dev/null || true
for dll in libgcc_s_seh-1.dll libstdc++-6.dll libwinpthread-1.dll; do
    f="$(x86_64-w64-mingw32-g++-posix -print-file-name="$dll")"
    [[ "$f" == /* && -f "$f" ]] || f="/usr/x86_64-w64-mingw32/lib/$dll"
    [[ -f "$f" ]] || die "no $dll in the MinGW installation"
    cp "$f" "$stage/"
done
# Debian's MinGW runtime and our Qt carry their debugging symbols.
find "$stage" -name '*.dll' -exec x86_64-w64-mingw32-strip --strip-unneeded {} +
# Qt's own buttons and dialogs in Chinese: the program looks in translations
# beside it, and so do the test programs in the build folder.
cp /usr/share/qt6/translations/qtbase_zh_CN.qm "$stage/translations/"
mkdir -p "$build/translations"
cp /usr/share/qt6/translations/qtbase_zh_CN.qm "$build/translations/"
cp "$root/packaging/windows/README.txt" "$stage/README.txt"
sed -i 's/$/\r/' "$stage/README.txt"
cp "$root/packaging/windows/LICENSE-serovik.txt" "$stage/LICENSES/serovik.txt"
cp -r "$prefix/licenses/qtbase" "$prefix/licenses/qtserialport" "$stage/LICENSES/"
cp /usr/share/doc/gcc-mingw-w64-base/copyright "$stage/LICENSES/gcc-runtime.txt"
cp /usr/share/doc/mingw-w64-common/copyright "$stage/LICENSES/mingw-w64-winpthreads.txt"
mkdir -p "$stage/LICENSES/libvterm"
cp "$vterm_prefix/LICENSE" "$vterm_prefix/copyright" "$stage/LICENSES/libvterm/"
mkdir -p "$stage/LICENSES/lua"
cp "$lua_prefix/LICENSE" "$lua_prefix/copyright" "$stage/LICENSES/lua/"

# Every DLL the program and its plugins import is in the folder or part of Windows.
system_dll='^(kernel32|dnsapi|iphlpapi|winhttp|shcore|user32|gdi32|advapi32|shell32|ole32|oleaut32|comdlg32|comctl32|imm32|winmm|ws2_32|uxtheme|dwmapi|version|netapi32|userenv|setupapi|shlwapi|mpr|authz|wtsapi32|d3d9|d3d11|d3d12|dxgi|dwrite|d2d1|uiautomationcore|msvcrt|ucrtbase|ntdll|bcrypt|crypt32|secur32|cfgmgr32|winspool\.drv|opengl32|rpcrt4|msimg32|api-ms-win-.*)(\.dll)?$'
missing=()
while IFS= read -r f; do
    while IFS= read -r dep; do
        [[ -f "$stage/$dep" ]] && continue
        grep -qiE "$system_dll" <<<"$dep" || missing+=("$(basename "$f") needs $dep")
    done < <(x86_64-w64-mingw32-objdump -p "$f" | sed -n 's/^\s*DLL Name: //p')
done < <(find "$stage" -name '*.exe' -o -name '*.dll')
((${#missing[@]} == 0)) || die "the package lacks DLLs: ${missing[*]}"

(cd "$root/dist" && zip -qr -9 "$name.zip" "$name")
say "packed dist/$name.zip ($(du -k "$zip_file" | cut -f1) KiB)"

((run_test)) || exit 0
exec python3 "$root/scripts/windows-test.py" --zip "$zip_file" --build "$build" --qt "$prefix" --cache "$cache"
