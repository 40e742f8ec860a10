"""The transceiver's USB I/Q device on the bench, through the station to a
standard WebSocket client (Debian's python3-websockets): the station's I/Q
thread finds the device the bench feeds, reads its answers, and the
client's spectrum lines of both sizes show the bench's tones in their bins
at their levels over the bench's noise; with the device's stream stopped,
the transfers time out and the thread ends as it does on a dead device."""

import asyncio
import struct
import time
import unittest

from benchlib import Station, StationCase, free_port, remote_session

PASSPHRASE = "Iq4bench"
RATE = 192000.0
# FFT size and the first FFT position each line size keeps (every second
# position from there on).
SIZES = {b"RUMOFT01": (2048, 170, 854), b"RUMOFT02": (4096, 341, 1706)}


def expected_index(hz, points, first):
    """Where a tone hz from the centre lands in the line (fractional)."""
    return (points / 2 + hz * points / RATE - first) / 2


def peak_near(line, index, reach=6):
    lo, hi = max(0, int(index) - reach), min(len(line), int(index) + reach + 2)
    return max(range(lo, hi), key=lambda i: line[i])


def tones_shown(line, tones, points, first):
    """None when every tone peaks within one bin of its place at about its
    level (a tone between two kept bins reads up to 4 dB low), and the
    line away from the tones lies well below the weakest; otherwise what
    is wrong."""
    for hz, level in tones:
        want = expected_index(hz, points, first)
        at = peak_near(line, want)
        got = line[at] - 192
        if abs(at - want) > 1 or not level - 4 <= got <= level + 1:
            return "tone %g at %s: peak %d at bin %d" % (hz, want, got, at)
    places = [expected_index(hz, points, first) for hz, _ in tones]
    rest = sorted(v for i, v in enumerate(line) if all(abs(i - p) > 12 for p in places))
    median = rest[len(rest) // 2] - 192
    if median > min(level for _, level in tones) - 20:
        return "floor %d too close to the tones" % median
    return None


class IqDevice(StationCase):
    @classmethod
    def setUpClass(cls):
        cls.port = free_port()
        cls.station = Station(setup_txt="Passphrase: %s\nTcpPort: %d\nWebSocket: 1\nEnableFFT: 1\nEnableCAT: 1\n"
                              "AudioIn: benchin\nAudioOut: benchout\n" % (PASSPHRASE, cls.port))
        cls.station.wait_for("var/log/syslog.log", "SYN transfer starting", timeout=180)
        cls.station.wait_for("var/log/syslog.log", "Listening on port %d" % cls.port, timeout=60)

    def lines_until(self, mode, accept, timeout=30.0):
        """Asks for the USB spectrum of one size and reads whole lines until
        accept(line) returns None; fails with its last complaint."""
        async def read(ws):
            await ws.send(b"ST" + mode)
            end = time.monotonic() + timeout
            pending, complaint, lines = None, "no line", 0
            while time.monotonic() < end:
                m = await asyncio.wait_for(ws.recv(), 10)
                if not isinstance(m, bytes) or m[:2] != b"SP":
                    continue
                total, offset = struct.unpack(">II", m[2:10])
                if offset == 0:
                    pending = bytearray(total)
                if pending is None or len(pending) != total:
                    continue
                piece = m[10:10 + min(512, total - offset)]
                pending[offset:offset + len(piece)] = piece
                if offset + 512 < total:
                    continue
                line, pending = bytes(pending), None
                lines += 1
                complaint = accept(line)
                if complaint is None:
                    return line
            self.fail("%s after %d lines: %s" % (mode.decode(), lines, complaint))

        return remote_session(self.port, PASSPHRASE, read)

    def test_1_the_station_meets_the_device_the_bench_feeds(self):
        log = self.station.read("var/log/syslog.log")
        for text in ("vid 04b4 pid 00f1", "KVT Device Opened", "Serial: BENCH-IQ-0001", "KVT ZOL",
                     "Global Offset: 18.51", "LP Offset: 0.000000", "ATT Offset: -10.000000", "SYN Enabled"):
            self.assertIn(text, log)
        self.assertNotIn("Enable SYN failed", log)

    def test_2_both_line_sizes_show_the_tones_in_their_bins(self):
        s = self.station
        tones = [(15000.0, -30), (-40031.25, -60), (62000.0, -45)]
        self.assertEqual(s.ctl("iq", "clear")[0], 0)
        self.assertEqual(s.ctl("iq", "noise", "-100")[0], 0)
        for hz, level in tones:
            self.assertEqual(s.ctl("iq", "tone", hz, level)[0], 0)
        self.assertIn("tones 15000@-30 -40031.25@-60 62000@-45", s.ctl("iq", "state")[1])
        for mode, (points, first, length) in sorted(SIZES.items()):
            line = self.lines_until(
                mode, lambda l: "length %d" % len(l) if len(l) != length else tones_shown(l, tones, points, first))
            self.assertEqual(len(line), length)

        # A tone moved and the rest cleared: the old places go quiet.
        s.ctl("iq", "clear")
        s.ctl("iq", "tone", -20000, -20)
        points, first, length = SIZES[b"RUMOFT01"]

        def only_the_new_tone(line):
            if len(line) != length:
                return "length %d" % len(line)
            at = peak_near(line, expected_index(-20000, points, first))
            if line[at] - 192 < -24:
                return "no tone at -20000 Hz"
            old = max(line[peak_near(line, expected_index(hz, points, first))] for hz, _ in tones)
            return None if old - 192 < -100 else "an old tone still at %d" % (old - 192)

        self.lines_until(b"RUMOFT01", only_the_new_tone)

    def test_3_a_stopped_stream_times_out_and_the_thread_ends(self):
        s = self.station
        mark = len(s.read("var/log/syslog.log"))
        self.assertEqual(s.ctl("iq", "stream", "off"), (0, "ok stream off"))
        try:
            # Four transfers in flight, 2 s each: eleven time-outs in about 6 s.
            s.wait_until(lambda: "libusb_err_counter (11)" in s.read("var/log/syslog.log")[mark:],
                         "eleven time-outs in a row", timeout=90)
            log = s.wait_for("var/log/syslog.log", "ZOLRead Operations end", timeout=30)[mark:]
            self.assertIn("CB result: Timedout", log)
        finally:
            s.ctl("iq", "stream", "on")


if __name__ == "__main__":
    unittest.main()
