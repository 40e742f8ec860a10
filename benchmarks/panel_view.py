#!/usr/bin/python3
"""The console's panel view on the bench: its cost and its rate (a benchmark, not a test).

  scripts/build release && /usr/bin/python3 benchmarks/panel_view.py [--build build/release] [--seconds 20]

A standard client logs in and keeps its heartbeat. The station's CPU (user
and system time of the hfamp process, from /proc) is measured over the same
span three times: logged in with the panel view closed; the view open and
the screen still (after the whole screen has gone); the view open while the
needles move (the bench's carrier stepped between 5 and 55 W every 100 ms).
For the open view it counts the rectangles, their bytes, and the updates: a
run of rectangles with no gap of 15 ms or more is one update (one frame of
the supervisor's).
"""

import argparse
import json
import os
import socket
import struct
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "integration"))

PASSPHRASE = "Pan3lView"


def hfamp_pid(root):
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            cmd = open("/proc/%s/cmdline" % pid, "rb").read().split(b"\0")
        except OSError:
            continue
        if cmd and os.path.basename(cmd[0]) == b"hfamp" and root.encode() in cmd:
            return int(pid)
    raise SystemExit("no hfamp process for " + root)


def cpu_seconds(pid):
    fields = open("/proc/%d/stat" % pid).read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def measure(pid, console, seconds, during=None):
    """CPU share of a core, and the panel frames read meanwhile."""
    stop = time.monotonic() + seconds
    rects, size, updates, last = 0, 0, 0, 0.0
    mover = None
    if during:
        mover = threading.Thread(target=during, args=(stop,), daemon=True)
        mover.start()
    c0, t0 = cpu_seconds(pid), time.monotonic()
    while time.monotonic() < stop:
        try:
            b0, payload = console.frame(max(0.01, stop - time.monotonic()))
        except (socket.timeout, TimeoutError):
            break
        if payload[:2] == b"PN":
            now = time.monotonic()
            if now - last >= 0.015:
                updates += 1
            last = now
            rects += 1
            size += len(payload) + 4
    c1, t1 = cpu_seconds(pid), time.monotonic()
    if mover:
        mover.join()
    span = t1 - t0
    return {"cpu": 100.0 * (c1 - c0) / span, "rects": rects / span, "bytes": size / span, "updates": updates / span}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(HERE, "..", "build", "release"))
    ap.add_argument("--seconds", type=float, default=20.0)
    args = ap.parse_args()
    os.environ["HFAMP_BUILD"] = os.path.abspath(args.build)
    from benchlib import Station, free_port
    from test_remote_operating import Console

    port = free_port()
    station = Station(setup_txt="WebSocket: 1\nTcpPort: %d\nPassphrase: %s\n" % (port, PASSPHRASE))
    try:
        station.wait_for("var/log/syslog.log", "Main screen drawn", timeout=120)
        station.wait_for("var/log/syslog.log", "Listening on port", timeout=60)
        pid = hfamp_pid(station.root)
        console = Console(port, PASSPHRASE)
        console.message("control")
        time.sleep(2)
        closed = measure(pid, console, args.seconds)
        console.json({"panel": True})
        whole = time.monotonic()
        console.until(lambda b0, p: b0 == 0x81 and "panel" in json.loads(p), "the panel's size")
        # The whole screen first: until its rectangles cover every tile.
        tiles = set()
        while len(tiles) < (800 // 16) * (480 // 16):
            b0, payload = console.frame(30.0)
            if payload[:2] == b"PN":
                x, y, w, h = struct.unpack(">HHHH", payload[2:10])
                tiles.update((tx, ty) for tx in range(x // 16, (x + w) // 16) for ty in range(y // 16, (y + h) // 16))
        print("whole screen sent in %.2f s" % (time.monotonic() - whole))
        time.sleep(1)
        still = measure(pid, console, args.seconds)

        def needles(stop):
            watts = 5
            while time.monotonic() < stop:
                station.ctl("amp", "drive", str(watts))
                watts = 60 - watts
                time.sleep(0.02)
            station.ctl("amp", "drive", "0")
        moving = measure(pid, console, args.seconds, needles)
        # The transceiver's spectrum (VIEW pressed until it shows): a screen
        # that changes with every line of the serial link.
        for _ in range(3):
            station.ctl("button", "press", "6")
            time.sleep(0.5)
        spectrum = measure(pid, console, args.seconds)
        console.close()
        for name, m in (("panel closed", closed), ("panel open, screen still", still),
                        ("panel open, needles moving", moving), ("panel open, spectrum view", spectrum)):
            print("%-28s cpu %5.2f %% of a core  updates %5.1f/s  rectangles %6.1f/s  %8.0f bytes/s"
                  % (name, m["cpu"], m["updates"], m["rects"], m["bytes"]))
        print("open and still costs %+.2f %% of a core over closed" % (still["cpu"] - closed["cpu"]))
    finally:
        station.cleanup()


if __name__ == "__main__":
    main()
