#!/usr/bin/python3
"""The downstream bit rate a console (a standard client) gets from the
bench station with the spectrum on and off, and the spectrum's line rate
with each divider (a benchmark, not a test).

  scripts/build release && /usr/bin/python3 benchmarks/console_bitrate.py [--build build/release] [--seconds 10]

One station (work mode 1, the transceiver's serial link streaming a line
every 100 ms; EnableFFT: 1, so the USB stream runs too), one client logged
in as the console is, with its Opus receive audio at 32 kbit/s of the
bench's 700 Hz capture tone. For each
case the client counts every byte of every frame for the given seconds:
WebSocket headers included, TCP/IP and TLS overhead not.
"""

import argparse
import asyncio
import json
import os
import struct
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "integration"))

ap = argparse.ArgumentParser()
ap.add_argument("--build", default=os.path.join(HERE, "..", "build", "release"))
ap.add_argument("--seconds", type=float, default=10.0)
args = ap.parse_args()
os.environ["HFAMP_BUILD"] = os.path.abspath(args.build)

from benchlib import Station, free_port, remote_session  # noqa: E402

PASS = "Bitrate42"


def header_size(n):
    return 2 if n <= 125 else 4 if n <= 0xFFFF else 10


def cf_payload(bitrate):
    # The console's audio settings: Opus to it at the bit rate, 20 ms chunks, a buffer of 10.
    return b"CF" + struct.pack(">hiiiii", 0, bitrate, 1, 20000, 20000, 10)


async def measure(ws, seconds):
    end = time.monotonic() + seconds
    total, lines, kinds = 0, 0, {}
    while time.monotonic() < end:
        try:
            m = await asyncio.wait_for(ws.recv(), 0.2)
        except asyncio.TimeoutError:
            continue
        n = len(m.encode() if isinstance(m, str) else m)
        size = n + header_size(n)
        total += size
        kind = "text" if isinstance(m, str) else m[:2].decode("ascii", "replace")
        kinds[kind] = kinds.get(kind, 0) + size
        if kind == "SP" and struct.unpack(">I", m[6:10])[0] == 0:
            lines += 1
    return total * 8 / seconds, lines / seconds, {k: round(v * 8 / seconds / 1000, 1) for k, v in kinds.items()}


def main():
    port = free_port()
    st = Station(setup_txt="Passphrase: %s\nTcpPort: %d\nWebSocket: 1\nEnableFFT: 1\nEnableRead: 1\n"
                 "AudioIn: benchin\n" % (PASS, port), files={"var/bench/audio-source": "tone 700 0.4\n"})
    try:
        st.wait_for("var/log/syslog.log", "Listening on port %d" % port, timeout=120)
        st.wait_output("ready:", timeout=120)

        async def body(ws):
            await ws.send(cf_payload(32000))
            await measure(ws, 2)
            rows = []
            for what, commands in [
                    ("spectrum on, serial link, divider 1", [b"STRUMOFT00", '{"divide":1}']),
                    ("spectrum on, serial link, divider 4", ['{"divide":4}']),
                    ("spectrum on, serial link, divider 10", ['{"divide":10}']),
                    ("spectrum on, USB 854, divider 4", ['{"spectrum":"usb854"}', '{"divide":4}']),
                    ("spectrum on, USB 1706, divider 4", ['{"spectrum":"usb1706"}']),
                    ("spectrum on, USB 1706, divider 10", ['{"divide":10}']),
                    ("spectrum off", ['{"spectrum":"off"}'])]:
                for c in commands:
                    await ws.send(c)
                await measure(ws, 1)
                rate, lines, kinds = await measure(ws, args.seconds)
                rows.append((what, rate, lines, kinds))
            return rows

        rows = remote_session(port, PASS, body)
        print("| case | downstream kbit/s | spectrum lines/s | by kind, kbit/s |")
        print("|---|---|---|---|")
        for what, rate, lines, kinds in rows:
            print("| %s | %.1f | %.1f | %s |" % (what, rate / 1000, lines, json.dumps(kinds, sort_keys=True)))
    finally:
        st.stop()


main()
