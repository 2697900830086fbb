#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
# What the program costs while it waits for a lost device: the real program,
# offscreen, on a pseudo-terminal named by a link (as udev's by-id links name
# an adapter) and, for comparison, by its number (no wait). Prints the
# program's context switches a second (all threads) and CPU seconds with the
# line open and quiet, then with the device gone and the loss box up, then
# whether a new line behind the link was opened by itself.
#
#   bench/reconnect_idle.py build/serovik [SECONDS]
import os, sys, time, subprocess, tempfile, glob, select
exe = sys.argv[1]; secs = float(sys.argv[2]) if len(sys.argv) > 2 else 10
def csw(pid):
    v = n = 0
    for st in glob.glob(f"/proc/{pid}/task/*/status"):
        try:
            for l in open(st):
                if l.startswith("voluntary_ctxt_switches"): v += int(l.split()[1])
                if l.startswith("nonvoluntary_ctxt_switches"): n += int(l.split()[1])
        except FileNotFoundError: pass
    return v, n
def cpu(pid):
    f = open(f"/proc/{pid}/stat").read().rsplit(")", 1)[1].split()
    return (int(f[11]) + int(f[12])) / os.sysconf("SC_CLK_TCK")
def measure(pid, label):
    v0, n0 = csw(pid); c0 = cpu(pid); time.sleep(secs); v1, n1 = csw(pid); c1 = cpu(pid)
    print(f"{label}: wakeups_per_s={(v1-v0)/secs:.2f} involuntary_per_s={(n1-n0)/secs:.2f} cpu_s={c1-c0:.3f} over {secs:.0f}s")
def pty():
    m, s = os.openpty(); name = os.ttyname(s); os.close(s); return m, name
def held(m):
    p = select.poll(); p.register(m, select.POLLOUT); ev = p.poll(0)
    return not any(e & select.POLLHUP for _, e in ev)
for via_link in (True, False):
    d = tempfile.mkdtemp(); link = os.path.join(d, "usb-Board-if00")
    m, name = pty()
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
    for i in range(2, 17): env[f"SEROVIK_COM{i}"] = f"/nonexistent/com{i}"
    if via_link: os.symlink(name, link); env["SEROVIK_COM1"] = link
    else: env["SEROVIK_COM1"] = name
    p = subprocess.Popen([exe], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    time.sleep(3)
    assert held(m), "program did not open the line"
    kind = "link (waits)" if via_link else "pty number (does not wait)"
    measure(p.pid, f"{kind}, port open, line quiet")
    os.close(m); time.sleep(2)
    measure(p.pid, f"{kind}, device gone, loss box up")
    if via_link:
        m2, name2 = pty(); os.symlink(name2, link + ".new"); os.rename(link + ".new", link)
        t = time.time()
        while not held(m2) and time.time() - t < 5: time.sleep(0.01)
        print(f"{kind}: reopened by itself after replug: {held(m2)} ({(time.time()-t)*1000:.0f} ms)")
        os.close(m2)
    p.terminate(); p.wait()
print("load:", open("/proc/loadavg").read().strip(), "cores:", os.cpu_count())
