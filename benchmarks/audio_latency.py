#!/usr/bin/python3
"""Added latency of the remote audio on the bench (a benchmark, not a test).

  scripts/build release && /usr/bin/python3 benchmarks/audio_latency.py [--build build/release]

Client to playback: the client sends Opus chunks of silence with a click in
one of them while the bench's transceiver transmits; the bench's playback
device records when each write arrived and how much it still had queued, so
the click's play-out time is its arrival plus the queue ahead of it. The
latency is that minus the moment the chunk left the client.

Capture to client: the bench's capture device plays a click at the start of
every second of its stream (its start time is in var/log/capture.start); the
latency is the moment the chunk holding a click reached the client minus
the moment the device made the click's first sample.

It runs with the default settings (20 ms chunks, a jitter buffer of 10, a
device buffer of 20 x 192 frames) and with the smallest that still play
without gaps here (5 ms chunks, 6 of them, 4 x 192 frames: the jitter
buffer must hold more than the device buffer, which the callback fills at
once when playback starts), and prints each beside its bound: the jitter buffer
plus the device buffer plus 20 ms.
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


async def measure(port, station, chunk_frames, depth, rounds):
    import websockets
    from audiolib import Decoder, Encoder, left

    enc, dec = Encoder(), Decoder()
    chunk_us = chunk_frames * 2500 // 120
    silence = enc.encode([0] * (2 * chunk_frames))
    click = enc.encode([28000] * 96 + [0] * (2 * chunk_frames - 96))
    to_play, to_client = [], []
    async with websockets.connect("ws://127.0.0.1:%d/" % port, ping_interval=None, max_size=None) as ws:
        await ws.send(PASSPHRASE)
        await ws.send(cf(32000, 1, chunk_us, depth))
        capture_start = None
        received = asyncio.Queue()

        async def reader():
            while True:
                m = await ws.recv()
                if isinstance(m, bytes) and m[:2] == b"SO":
                    await received.put((time.monotonic_ns(), m[2:]))

        rd = asyncio.ensure_future(reader())
        times_file = station.path("var/log/playback.times")
        raw_file = station.path("var/log/playback.raw")
        t0 = time.monotonic()
        sent_at = {}
        n = 0
        # Send chunks in real time; a click every 50 chunks.
        while len(sent_at) < rounds:
            payload = click if n % 50 == 25 else silence
            if payload is click:
                sent_at[n] = time.monotonic_ns()
            await ws.send(b"SO" + payload)
            n += 1
            await asyncio.sleep(max(0, t0 + n * chunk_frames / 48000 - time.monotonic()))
        for _ in range(100):
            await ws.send(b"SO" + silence)
            await asyncio.sleep(chunk_frames / 48000)
        rd.cancel()
        # Capture side: clicks at every whole second of the device's stream.
        with open(station.path("var/log/capture.start")) as f:
            capture_start = int(f.read().split()[0])
        pcm = []
        while not received.empty():
            at, packet = received.get_nowait()
            samples = left(dec.decode(packet))
            for i, s in enumerate(samples):
                if abs(s) > 8000:
                    # The first loud sample of this chunk: which second's click?
                    k = round((at - capture_start) / 1e9 - 0.5)
                    made = capture_start + int(k * 1e9)
                    if 0 < at - made < 2e9:
                        to_client.append((at - made) / 1e6)
                    break
        # Playback side: the click in the record, its write, its queue.
        with open(raw_file, "rb") as f:
            raw = f.read()
        writes = []
        with open(times_file) as f:
            for line in f:
                a, first, count, queued = (int(x) for x in line.split())
                writes.append((a, first, count, queued))
        clicks = []
        for a, first, count, queued in writes:
            block = raw[first * 4:(first + count) * 4]
            for i in range(0, len(block) // 4):
                s = struct.unpack_from("<h", block, 4 * i)[0]
                if abs(s) > 8000:
                    clicks.append(a + (queued + i) * 1e9 / 48000)
                    break
        clicks = [c for k, c in enumerate(clicks) if k == 0 or c - clicks[k - 1] > 0.3e9]
        for k, sent in enumerate(sorted(sent_at.values())):
            later = [c for c in clicks if c > sent]
            if later:
                to_play.append((later[0] - sent) / 1e6)
    return to_play, to_client


def run(build, chunk_frames, depth, buffers, rounds):
    os.environ["HFAMP_BUILD"] = build
    from benchlib import Station, free_port
    port = free_port()
    station = Station(setup_txt="Passphrase: %s\nTcpPort: %d\nWebSocket: 1\nEnableRead: 1\nEnableWrite: 1\n"
                                "AudioIn: benchin\nAudioOut: benchout\nAudioBuffers: %d\n" % (PASSPHRASE, port, buffers),
                      files={"var/bench/audio-source": "click\n"})
    try:
        station.wait_for("var/log/syslog.log", "output audio interface benchout opened", timeout=120)
        station.wait_for("var/log/syslog.log", "Listening on port %d" % port, timeout=120)
        station.ctl("trx", "tx", "on")
        time.sleep(1)
        return asyncio.run(measure(port, station, chunk_frames, depth, rounds))
    finally:
        station.cleanup()


def report(name, chunk_frames, depth, buffers, to_play, to_client):
    chunk_ms = chunk_frames / 48.0
    bound = depth * chunk_ms + buffers * 4.0 + 20
    print("%s: chunks %.0f ms, jitter buffer %d chunks (%.0f ms), device buffer %d x 192 frames (%.0f ms)"
          % (name, chunk_ms, depth, depth * chunk_ms, buffers, buffers * 4.0))
    for what, v in (("client -> playback", to_play), ("capture -> client", to_client)):
        if v:
            print("  %-20s median %6.1f ms, max %6.1f ms over %d clicks (bound %.0f ms)"
                  % (what, statistics.median(v), max(v), len(v), bound))
        else:
            print("  %-20s no click measured" % what)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--build", default=os.path.join(HERE, "..", "build", "release"))
    p.add_argument("--rounds", type=int, default=8)
    a = p.parse_args()
    build = os.path.abspath(a.build)
    for name, chunk, depth, buffers in (("default", 960, 10, 20), ("smallest", 240, 6, 4)):
        to_play, to_client = run(build, chunk, depth, buffers, a.rounds)
        report(name, chunk, depth, buffers, to_play, to_client)


if __name__ == "__main__":
    main()
