#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Runs the packed Windows program under Wine, on a virtual X display, with a
pseudo-terminal as its COM1, as a user would: it must start, open COM1 at
9600 8N1, show and save received GBK bytes exactly, send the send box's
bytes exactly, and quit through its "关闭程序" button. Then runs the Qt Test
programs built for Windows. Called by scripts/windows.sh --test."""

import argparse
import os
import select
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import termios
import time
import tty
import zipfile

WINE = "/usr/lib/wine/wine64"
WINESERVER = "/usr/lib/wine/wineserver64"
TITLE = "^Velmarin"  # the form takes its version label as its title

# Client-area points of the controls the test presses (the form has a fixed layout).
SEND_BOX = (427, 363)
SEND_BUTTON = (142, 377)
SAVE_BUTTON = (33, 307)
CLOSE_BUTTON = (653, 415)
DISPLAY = (129, 0, 558, 324)  # the receive display: left, top, width, height

# Received: characters, full-width punctuation, 0x80 (the euro sign in code page
# 936) and 0xFF (no character, kept as a byte).
RECEIVED = "中文 GBK 测试,串口终端:".encode("gbk") + b"\xa1\xa2 \x80 ok \xff end"
TYPED = "发送 GBK 文字 abc"


def say(*args):
    print("windows-test:", *args, file=sys.stderr, flush=True)


SHOT = None  # where fail() leaves the screen, for a look afterwards
DISPLAY_ENV = {}


def fail(message):
    say("FAILED:", message)
    if SHOT and DISPLAY_ENV.get("DISPLAY") and shutil.which("xwd"):
        subprocess.run(["xwd", "-root", "-silent", "-out", SHOT], env=DISPLAY_ENV, check=False)
        say("the screen is in", SHOT)
    sys.exit(1)


class Session:
    def __init__(self, cache):
        self.cache = cache
        self.tmp = tempfile.mkdtemp(prefix="serovik-wine-")
        self.env = dict(os.environ)
        self.env.update({
            "WINEPREFIX": os.path.join(cache, "wine"),
            "WINEDEBUG": "-all",
            "WINEDLLOVERRIDES": "mscoree=;mshtml=",  # no Mono or Gecko installer prompts
            "WINEARCH": "win64",
        })
        self.children = []

    def run(self, *args, check=True, quiet=True, **kw):
        out = subprocess.DEVNULL if quiet else None
        return subprocess.run(list(args), env=self.env, check=check, stdout=out, stderr=out, **kw)

    def start_display(self):
        for n in range(90, 120):
            if not os.path.exists(f"/tmp/.X11-unix/X{n}") and not os.path.exists(f"/tmp/.X{n}-lock"):
                break
        else:
            fail("no free X display number")
        xvfb = subprocess.Popen(["Xvfb", f":{n}", "-screen", "0", "1024x768x24", "-nolisten", "tcp"],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
        self.children.append(xvfb)
        deadline = time.monotonic() + 10
        while not os.path.exists(f"/tmp/.X11-unix/X{n}"):
            if xvfb.poll() is not None or time.monotonic() > deadline:
                fail("Xvfb did not start")
            time.sleep(0.05)
        self.env["DISPLAY"] = f":{n}"
        DISPLAY_ENV.update(self.env)

    def prepare_prefix(self):
        prefix = self.env["WINEPREFIX"]
        if not os.path.exists(os.path.join(prefix, ".serovik-ready")):
            say("making a Wine prefix (once)")
            shutil.rmtree(prefix, ignore_errors=True)
            t0 = time.monotonic()
            self.run(WINE, "wineboot", "-i")
            self.stop_wine()
            open(os.path.join(prefix, ".serovik-ready"), "w").close()
            say(f"Wine prefix made in {time.monotonic() - t0:.1f} s")

    def set_com1(self, device):
        # Wine takes COMn from the registry; a dosdevices link is reset at start.
        self.run(WINE, "reg", "add", r"HKLM\Software\Wine\Ports", "/v", "COM1", "/t", "REG_SZ", "/d", device, "/f")
        self.stop_wine()

    def stop_wine(self):
        self.run(WINESERVER, "-k", check=False)
        self.run(WINESERVER, "-w", check=False)

    def close(self):
        self.stop_wine()
        for child in self.children:
            if child.poll() is None:
                child.terminate()
                try:
                    child.wait(5)
                except subprocess.TimeoutExpired:
                    child.kill()
        shutil.rmtree(self.tmp, ignore_errors=True)


class Line:
    """The far end of COM1: the master side of a pseudo-terminal pair."""

    def __init__(self):
        self.master, slave = os.openpty()
        tty.setraw(slave)
        self.path = os.ttyname(slave)
        os.close(slave)  # the program holds the only slave descriptor
        os.set_blocking(self.master, False)

    def held(self):
        p = select.poll()
        p.register(self.master, select.POLLOUT)
        return not any(ev & select.POLLHUP for _, ev in p.poll(0))

    def settings(self):
        iflag, oflag, cflag, lflag, ispeed, ospeed, cc = termios.tcgetattr(self.master)
        return cflag, ispeed, ospeed

    def send(self, data):
        done = 0
        while done < len(data):
            try:
                done += os.write(self.master, data[done:])
            except BlockingIOError:
                time.sleep(0.01)

    def receive(self, quiet=0.5, limit=10):
        out = b""
        deadline = time.monotonic() + limit
        last = time.monotonic()
        while time.monotonic() < deadline and (not out or time.monotonic() - last < quiet):
            try:
                chunk = os.read(self.master, 4096)
                out += chunk
                last = time.monotonic()
            except (BlockingIOError, OSError):
                time.sleep(0.02)
        return out


def wait_for(what, predicate, timeout=20):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(0.05)
    fail(f"timed out waiting for {what}")


def xdo(session, *args):
    return subprocess.run(["xdotool", *args], env=session.env, check=True, capture_output=True,
                          text=True).stdout.strip()


def window(session, name):
    r = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", name], env=session.env,
                       capture_output=True, text=True)
    ids = r.stdout.split()
    return ids[0] if ids else None


def click(session, win, point):
    xdo(session, "mousemove", "--window", win, str(point[0]), str(point[1]))
    xdo(session, "click", "1")


def display_pixels(session, win):
    """The receive display's pixels as the X server has them (an XWD dump of
    the window, cut to the display's rectangle)."""
    dump = subprocess.run(["xwd", "-silent", "-id", win], env=session.env, capture_output=True).stdout
    if len(dump) < 100:
        return None
    f = struct.unpack(">25I", dump[:100])
    header, height, bits, per_line, colours = f[0], f[5], f[11], f[12], f[19]
    start = header + 12 * colours
    x, y, w, h = DISPLAY
    left, right = x * bits // 8, (x + w) * bits // 8
    rows = [dump[start + r * per_line + left:start + r * per_line + right] for r in range(y, min(height, y + h))]
    return b"".join(rows)


def shown_at_rest(session, win, quiet=0.5):
    """The display's pixels once they have stayed the same for quiet seconds."""
    first = display_pixels(session, win)
    deadline = time.monotonic() + quiet
    while time.monotonic() < deadline:
        time.sleep(0.1)
        if display_pixels(session, win) != first:
            return None
    return first


def map_keys(session, text):
    """Puts the text's characters outside the keymap on spare keys for good.
    xdotool would map each one for the moment of typing, and Wine may read the
    key before it sees the new map, which loses the character."""
    wanted = sorted({c for c in text if ord(c) > 0x7E})
    table = subprocess.run(["xmodmap", "-pke"], env=session.env, capture_output=True, text=True,
                           check=True).stdout.splitlines()
    spare = [line.split()[1] for line in table if line.split()[2:] == ["="]]
    if len(spare) < len(wanted):
        fail("no spare keys to type the test text with")
    expressions = []
    for keycode, c in zip(spare, wanted):
        expressions += ["-e", f"keycode {keycode} = U{ord(c):04X}"]
    subprocess.run(["xmodmap", *expressions], env=session.env, check=True)
    time.sleep(0.5)  # Wine takes the new map on its next look at the X events


def start_program(session, exe, folder, attempts=2):
    """Starts the program and waits for its window. Wine has been seen, once
    in many runs, to bring no window up at all on a fresh start; a second
    start is tried then, after saying how the first one ended."""
    for attempt in range(1, attempts + 1):
        log_path = os.path.join(session.tmp, f"wine-{attempt}.log")
        t0 = time.monotonic()
        with open(log_path, "wb") as log:
            program = subprocess.Popen([WINE, exe], env=session.env, cwd=folder,
                                       stdout=subprocess.DEVNULL, stderr=log)
        session.children.append(program)
        deadline = t0 + 60
        while time.monotonic() < deadline and program.poll() is None:
            win = window(session, TITLE)
            if win:
                say(f"the window is up after {time.monotonic() - t0:.1f} s")
                return program, win
            time.sleep(0.05)
        code = program.poll()
        how = f"it ended with exit code {code}" if code is not None else "no window after 60 s"
        say(f"start {attempt}: {how}; Wine said:")
        with open(log_path, "rb") as log:
            for text in log.read().decode(errors="replace").splitlines()[-20:]:
                say("  " + text)
        if code is None:
            program.kill()
            program.wait()
        session.stop_wine()
    fail("timed out waiting for the main window")


def program_check(session, zip_path):
    with zipfile.ZipFile(zip_path) as z:
        z.extractall(session.tmp)
    folder = os.path.join(session.tmp, os.path.basename(zip_path)[:-4])
    exe = os.path.join(folder, "serovik.exe")
    for root, _, files in os.walk(folder):  # zipfile drops the execute bits
        for f in files:
            os.chmod(os.path.join(root, f), 0o755)

    line = Line()
    session.set_com1(line.path)
    say(f"COM1 is {line.path}")
    program, win = start_program(session, exe, folder)
    wait_for("the program to open COM1", line.held)
    cflag, ispeed, ospeed = wait_for("9600 8N1 on COM1", lambda: (
        lambda s: s if s[1] == termios.B9600 and s[2] == termios.B9600 else None)(line.settings()))
    if (cflag & termios.CSIZE) != termios.CS8 or cflag & termios.PARENB or cflag & termios.CSTOPB:
        fail(f"COM1 is not 8N1: c_cflag={cflag:#o}")
    say("COM1 open at 9600 8N1")

    # Received bytes go to the display; saving it must give them back exactly.
    # The program empties the port's input once it is open: wait until it
    # draws the display at rest, then send, and save once the display has
    # taken the bytes and shows them at rest.
    empty = wait_for("the display at rest", lambda: shown_at_rest(session, win))
    line.send(RECEIVED)
    wait_for("the received bytes in the display",
             lambda: (lambda now: now is not None and now != empty)(shown_at_rest(session, win)))
    # The dialog starts in the working folder and proposes RXData.txt.
    saved = os.path.join(folder, "RXData.txt")
    click(session, win, SAVE_BUTTON)
    # Wine's file dialog takes the keyboard focus, on its file name box.
    wait_for("the save dialog", lambda: xdo(session, "getwindowfocus", "-f") not in (win, ""))
    time.sleep(0.5)
    xdo(session, "key", "Return")
    # The program writes beside the name and renames into place: once the
    # file is there, it is whole.
    wait_for("the saved file", lambda: os.path.exists(saved))
    with open(saved, "rb") as f:
        got = f.read()
    if got != RECEIVED:
        fail(f"the saved display differs from what was received:\n  sent  {RECEIVED!r}\n  saved {got!r}")
    say(f"received {len(RECEIVED)} bytes; the saved display holds them exactly")

    # The send box's text goes out as its GBK bytes.
    line.receive(quiet=0.2, limit=0.5)
    map_keys(session, TYPED)
    click(session, win, SEND_BOX)
    xdo(session, "key", "--clearmodifiers", "ctrl+a", "Delete")
    xdo(session, "type", "--delay", "30", TYPED)
    click(session, win, SEND_BUTTON)
    sent = line.receive()
    if sent != TYPED.encode("gbk"):
        fail(f"the send box went out wrong:\n  typed {TYPED.encode('gbk')!r}\n  sent  {sent!r}")
    say(f"sent {len(sent)} bytes exactly")

    click(session, win, CLOSE_BUTTON)
    try:
        code = program.wait(20)
    except subprocess.TimeoutExpired:
        fail('the program did not quit through "关闭程序"')
    if code != 0:
        fail(f"the program ended with code {code}")
    say('quit through "关闭程序"')


def tests_check(session, build, qt):
    env = dict(session.env)
    # The tests run from the build folder: Qt's and the MinGW runtime's DLLs come through WINEPATH.
    runtime = os.path.dirname(subprocess.run(["x86_64-w64-mingw32-g++-posix", "-print-file-name=libstdc++-6.dll"],
                                             capture_output=True, text=True).stdout.strip())
    folders = [os.path.join(qt, "bin"), runtime, "/usr/x86_64-w64-mingw32/lib"]
    env["WINEPATH"] = ";".join("Z:" + f.replace("/", "\\") for f in folders)
    # On Windows the offscreen platform takes its fonts from one folder
    # (QT_QPA_FONTDIR), not from the system; without one every character is
    # Qt's box. The tests get the fonts the Linux tests have: a CJK face, and
    # Liberation Sans for the form's font.
    fonts = os.path.join(session.tmp, "fonts")
    os.makedirs(fonts, exist_ok=True)
    listed = subprocess.run(["dpkg", "-L", "fonts-wqy-microhei", "fonts-liberation2"], capture_output=True,
                            text=True, check=True).stdout.split()
    for f in listed:
        if f.endswith((".ttf", ".ttc", ".otf")) and os.path.isfile(f):
            os.symlink(f, os.path.join(fonts, os.path.basename(f)))
    env["QT_QPA_FONTDIR"] = "Z:" + fonts.replace("/", "\\")
    r = subprocess.run(["ctest", "--test-dir", build, "--output-on-failure", "-j4"], env=env)
    if r.returncode != 0:
        fail("a Qt Test program failed under Wine")


def main():
    a = argparse.ArgumentParser()
    a.add_argument("--zip", required=True)
    a.add_argument("--build", required=True)
    a.add_argument("--qt", required=True)
    a.add_argument("--cache", required=True)
    args = a.parse_args()
    global SHOT
    SHOT = os.path.join(os.path.dirname(os.path.abspath(args.zip)), "wine-failure.xwd")
    session = Session(args.cache)
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    try:
        session.start_display()
        session.prepare_prefix()
        t0 = time.monotonic()
        program_check(session, args.zip)
        say(f"the program passed under Wine in {time.monotonic() - t0:.1f} s")
        tests_check(session, args.build, args.qt)
    finally:
        session.close()


if __name__ == "__main__":
    main()
