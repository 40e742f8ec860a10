#!/usr/bin/python3
"""Latency and integrity of the remote audio on the bench (a benchmark, not a test).

  scripts/build release && /usr/bin/python3 benchmarks/audio_latency.py [--build build/release] [--seconds 60]

Client to playback: the client sends raw chunks that carry their number
(every frame: the chunk's number and its own index) while the bench's
transceiver transmits. The bench's playback device records every frame and,
for every write, when it arrived and how much it still had queued; so each
frame's play-out time is known, and each chunk is found again by its number:
lost (never heard whole), played twice, played after a later chunk, or late.
The latency of a chunk is the play-out of its first frame minus the moment
the client sent it.

Capture to client (as before): the bench's capture device plays a click at
the start of every second of its stream; the latency is the moment the chunk
holding a click reached the client minus the moment the device made it.

Scenarios: the default settings (20 ms chunks, a jitter buffer of 10, a
device buffer of 20 x 192 frames); the smallest settings that play without
gaps here (tried from the smallest up); a client clock 2 % and 5 % fast and
slow for a whole run; a client that stops sending while the transceiver
still transmits.
"""

import argparse
import asyncio
import os
import statistics
import struct
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "integration"))

PASSPHRASE = "Lat3ncy"


def cf(bitrate, compress, chunk_us, depth):
    return b"CF\x00\x00" + struct.pack(">iiiii", bitrate, compress, chunk_us, chunk_us, depth)


def percentile(values, p):
    v = sorted(values)
    return v[min(len(v) - 1, int(round(p / 100.0 * (len(v) - 1))))]


async def session(port, station, frames, depth, seconds, rate, stop_after):
    """Sends numbered chunks for `seconds` at `rate` times the device's clock
    (stopping after `stop_after` seconds if given, staying connected), and
    reads the capture side's clicks meanwhile. Returns {chunk: ns sent},
    the capture latencies (ms) and the record's first frame."""
    import websockets
    from audiolib import Decoder, left, numbered_chunk

    dec = Decoder()
    chunk_us = frames * 2500 // 120
    start_frame = len(station.read_bytes("var/log/playback.raw")) // 4
    to_client = []
    async with websockets.connect("ws://127.0.0.1:%d/" % port, ping_interval=None, max_size=None) as ws:
        await ws.send(PASSPHRASE)
        await ws.send(cf(32000, 0, chunk_us, depth))
        received = asyncio.Queue()

        async def reader():
            while True:
                m = await ws.recv()
                if isinstance(m, bytes) and m[:2] == b"SO":
                    await received.put((time.monotonic_ns(), m[2:]))

        async def keep_alive():
            while True:
                await ws.send(b"CAXX;")
                await asyncio.sleep(0.25)

        rd = asyncio.ensure_future(reader())
        ka = asyncio.ensure_future(keep_alive())
        payloads = [numbered_chunk(n, frames) for n in range(int(seconds * 48000 / frames * rate) + 2)]
        sent = {}
        t0 = time.monotonic()
        interval = frames / 48000.0 / rate
        n = 0
        while True:
            at = n * interval
            if at >= seconds or (stop_after is not None and at >= stop_after):
                break
            await asyncio.sleep(max(0, t0 + at - time.monotonic()))
            sent[n] = time.monotonic_ns()
            await ws.send(b"SO" + payloads[n])
            n += 1
        await asyncio.sleep(max(0.0, t0 + seconds - time.monotonic()) + 1.5)
        rd.cancel()
        ka.cancel()
        capture_start = None
        try:
            with open(station.path("var/log/capture.start")) as f:
                capture_start = int(f.read().split()[0])
        except (OSError, ValueError, IndexError):
            pass
        while capture_start and not received.empty():
            at, packet = received.get_nowait()
            try:
                samples = left(dec.decode(packet))
            except ValueError:
                continue
            if any(abs(s) > 8000 for s in samples):
                k = round((at - capture_start) / 1e9 - 0.5)
                made = capture_start + int(k * 1e9)
                if 0 < at - made < 2e9:
                    to_client.append((at - made) / 1e6)
    return sent, to_client, start_frame


def run(build, frames, depth, buffers, seconds, rate=1.0, stop_after=None):
    os.environ["HFAMP_BUILD"] = build
    from audiolib import Heard, playback_times
    from benchlib import Station, free_port
    port = free_port()
    station = Station(setup_txt="Passphrase: %s\nTcpPort: %d\nWebSocket: 1\nEnableRead: 1\nEnableWrite: 1\n"
                                "AudioIn: benchin\nAudioOut: benchout\nAudioBuffers: %d\nAutoTuneMode: 0\n"
                                % (PASSPHRASE, port, buffers),
                      files={"var/bench/audio-source": "click\n"})
    try:
        station.wait_for("var/log/syslog.log", "output audio interface benchout opened", timeout=120)
        station.wait_for("var/log/syslog.log", "Listening on port %d" % port, timeout=120)
        station.ctl("trx", "tx", "on")
        time.sleep(1)
        mark = len(station.read("var/log/syslog.log"))
        sent, to_client, start = asyncio.run(session(port, station, frames, depth, seconds, rate, stop_after))
        station.wait_until(lambda: "th_scrivi output audio interface closed" in station.read("var/log/syslog.log")[mark:],
                           "the playback device closed", timeout=60)
        heard = Heard(station.read_bytes("var/log/playback.raw"), playback_times(station.lines("var/log/playback.times")),
                      start)
        return figures(heard, sent, frames, to_client)
    finally:
        station.cleanup()


def figures(h, sent, frames, to_client):
    started = h.started()
    counts = h.frames_of()
    lat = {n: (started[n] - sent[n]) / 1e6 for n in sent if n in started}
    order = sorted(sent)
    lost = [n for n in order if counts.get(n, 0) < frames]
    last_sent = max(sent.values())
    # Silence between chunks while the client sends: gaps (the tail after
    # its last chunk is not steady running).
    first_at = min(r[3] for r in h.runs if r[3] is not None) if h.runs else 0
    gaps = 0
    prev_end = None
    for r in h.runs:
        if r[3] is None:
            continue
        if prev_end is not None and r[3] - prev_end > 0.5e6 and r[3] < last_sent:
            gaps += int((r[3] - prev_end) * 48000 / 1e9)
        prev_end = r[3] + r[2] * 1e9 / 48000
    late_after_stop = sum(r[2] for r in h.runs if r[3] is not None and r[3] > last_sent + 2e9)
    return {
        "sent": len(sent), "lat": lat, "lost": lost, "twice": h.repeated, "behind": h.behind, "gaps": gaps,
        "old_after_stop": late_after_stop + h.repeated + h.behind, "to_client": to_client, "first_at": first_at,
    }


def report(name, frames, depth, buffers, f, drift=None):
    chunk_ms = frames / 48.0
    depth_ms = depth * chunk_ms
    device_ms = buffers * 4.0
    bound = depth_ms + device_ms + 20
    lat = list(f["lat"].values())
    print("%s: chunks %.0f ms, jitter buffer %d chunks (%.0f ms), device buffer %d x 192 frames (%.0f ms)"
          % (name, chunk_ms, depth, depth_ms, buffers, device_ms))
    if lat:
        print("  client -> playback  p50 %6.1f  p95 %6.1f  max %6.1f  min %6.1f ms over %d chunks (max goal %.0f ms)"
              % (statistics.median(lat), percentile(lat, 95), max(lat), min(lat), len(lat), bound))
    else:
        print("  client -> playback  nothing heard")
    print("  chunks sent %d, lost %d, frames twice %d, frames after a later chunk %d, frames of gaps %d"
          % (f["sent"], len(f["lost"]), f["twice"], f["behind"], f["gaps"]))
    if drift is not None:
        steady = [v for n, v in f["lat"].items() if n * frames / 48000.0 > 1.0]
        if steady:
            print("  clock %+.0f %%: latency %.1f .. %.1f ms (goal within %.0f .. %.0f ms)"
                  % (drift * 100, min(steady), max(steady), depth_ms / 2, 2 * depth_ms + device_ms))
    tc = f["to_client"]
    if tc:
        print("  capture -> client   p50 %6.1f  max %6.1f ms over %d clicks (goal %.0f ms)"
              % (statistics.median(tc), max(tc), len(tc), chunk_ms + 4.0 + 20))
    return f


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--build", default=os.path.join(HERE, "..", "build", "release"))
    p.add_argument("--seconds", type=float, default=60, help="length of the drift runs")
    p.add_argument("--only", default="", help="comma-separated scenario names (default, smallest, drift, stop)")
    a = p.parse_args()
    build = os.path.abspath(a.build)
    only = set(x for x in a.only.split(",") if x)

    def want(name):
        return not only or name in only

    if want("default"):
        report("default", 960, 10, 20, run(build, 960, 10, 20, 20))
    if want("smallest"):
        # From the smallest up; the first that plays 20 s without a gap,
        # loss or repeat is reported.
        for frames, depth, buffers in ((240, 2, 2), (240, 3, 2), (240, 4, 2), (240, 4, 3), (240, 6, 4), (480, 4, 4),
                                       (480, 6, 4)):
            f = run(build, frames, depth, buffers, 20)
            ok = not f["lost"] and not f["twice"] and not f["behind"] and not f["gaps"]
            print("  tried %d frames x %d, device %d x 192: %s" % (frames, depth, buffers, "clean" if ok else
                  "lost %d, gaps %d frames" % (len(f["lost"]), f["gaps"])))
            if ok:
                report("smallest", frames, depth, buffers, f)
                break
    if want("drift"):
        for drift in (0.02, -0.02, 0.05, -0.05):
            report("clock %+.0f %%" % (drift * 100), 960, 10, 20, run(build, 960, 10, 20, a.seconds, 1 + drift),
                   drift=drift)
    if want("stop"):
        f = run(build, 960, 10, 20, 8, stop_after=5)
        report("client stops after 5 s", 960, 10, 20, f)
        print("  frames of old audio after the client stopped: %d" % f["old_after_stop"])


if __name__ == "__main__":
    main()
