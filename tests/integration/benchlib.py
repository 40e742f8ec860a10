"""Runs the simulated station for an integration suite and reads what it leaves."""

import os
import re
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import zlib

BUILD = os.environ.get("HFAMP_BUILD", os.path.join(os.path.dirname(__file__), "..", "..", "build", "dev"))
BENCH = os.path.join(BUILD, "hfamp-bench")

SANITIZER_MARKS = ("ERROR: AddressSanitizer", "WARNING: ThreadSanitizer", "runtime error:", "ERROR: LeakSanitizer")


def figure(text):
    """One figure a suite measured, on standard error ("attack: ...")."""
    sys.stderr.write("attack: %s\n" % text)
    sys.stderr.flush()


def free_port():
    """A TCP port free on the loopback address now."""
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def wait_until(predicate, what, timeout=60.0, alive=lambda: True, interval=0.1, detail=lambda: ""):
    """Waits until predicate() returns something true and returns it; gives
    up when alive() turns false (the process watched has ended) or at the
    deadline, with what and detail() in the error."""
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        value = predicate()
        if value:
            return value
        if not alive():
            break
        time.sleep(interval)
    raise AssertionError("never happened: " + what + detail())


class Station:
    """One bench run on its own root."""

    def __init__(self, root=None, run_for=None, setup_txt=None, files=None, env=None, bench_args=(), prepare=None):
        """files: {path relative to the root: text} written before the bench starts;
        prepare: called with the station after the layout and the files, before
        the bench starts (for what is no text: a FIFO, a sparse file);
        env: variables added to the environment of the bench and so of hfamp;
        bench_args: more options of hfamp-bench."""
        self.own_root = root is None
        self.root = root or tempfile.mkdtemp(prefix="hfamp-it.")
        subprocess.run([BENCH, "layout", self.root], check=True)
        if setup_txt is not None:
            self.write("opt/set/setup.txt", setup_txt)
        for rel, text in (files or {}).items():
            self.write(rel, text)
        if prepare is not None:
            prepare(self)
        args = [BENCH, "--root", self.root, "--quiet"] + list(bench_args)
        if run_for is not None:
            args += ["--for", str(run_for)]
        self.proc = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                                     env=dict(os.environ, **env) if env else None)
        # What the bench prints, as it comes ("root:", "web:", "remote:", "ready:").
        self.output = []
        self._reader = threading.Thread(target=self._read_output, daemon=True)
        self._reader.start()

    def _read_output(self):
        for line in self.proc.stdout:
            self.output.append(line.rstrip("\n"))

    def wait_output(self, pattern, timeout=120.0):
        """Waits for a line of the bench's output matching the regular
        expression; returns the match."""
        def found():
            for line in list(self.output):
                m = re.search(pattern, line)
                if m:
                    return m
            return None
        return wait_until(found, "a bench line matching %r" % pattern, timeout, self.running,
                          detail=lambda: ":\n" + "\n".join(self.output))

    # Files of the root.
    def path(self, rel):
        return os.path.join(self.root, rel)

    def read(self, rel):
        try:
            with open(self.path(rel), "r", errors="replace") as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def read_bytes(self, rel):
        try:
            with open(self.path(rel), "rb") as f:
                return f.read()
        except FileNotFoundError:
            return b""

    def lines(self, rel):
        return self.read(rel).splitlines()

    def write(self, rel, text):
        os.makedirs(os.path.dirname(self.path(rel)), exist_ok=True)
        with open(self.path(rel), "w") as f:
            f.write(text)

    def running(self):
        return self.proc.poll() is None

    def wait_for(self, rel, text, timeout=60.0):
        """Waits until text appears in a file of the root; returns the file."""
        seen = []  # the content that held it (an empty file holds "")
        wait_until(lambda: seen.append(self.read(rel)) or text in seen[-1], "%r in %s" % (text, rel), timeout,
                   self.running, detail=lambda: ":\n" + self.read(rel)[-3000:])
        return seen[-1]

    def wait_until(self, predicate, what, timeout=60.0):
        """Waits until predicate() returns something true; returns it."""
        return wait_until(predicate, what, timeout, self.running)

    def wait_control(self, timeout=60.0):
        """Waits until the bench answers on its control channel."""
        self.wait_until(lambda: self.ctl("ping")[0] == 0, "the bench's control channel", timeout)

    def ctl(self, *args):
        r = subprocess.run([BENCH, "ctl", self.root] + [str(a) for a in args], capture_output=True, text=True)
        return r.returncode, r.stdout.strip()

    def snapshot(self, out):
        """Writes the station's screen to out (PNG); returns the exit code."""
        return subprocess.run([BENCH, "snapshot", self.root, out], capture_output=True).returncode

    def _ended(self):
        self._reader.join(timeout=30)
        return "\n".join(self.output) + "\n"

    def wait_exit(self, timeout=120.0):
        try:
            self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
            raise AssertionError("bench did not end:\n" + self._ended())
        return self.proc.returncode, self._ended()

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=30)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self._ended()

    def sanitizer_reports(self):
        console = self.read("var/log/hfamp.console")
        return [line for line in console.splitlines() if any(m in line for m in SANITIZER_MARKS)]

    def cleanup(self):
        self.stop()
        if self.own_root:
            shutil.rmtree(self.root, ignore_errors=True)


class WireFrame:
    """One line of amp-wire.log: time stamp, direction ("->" to the
    controller, "<-" from it), the frame, and the bench's note, if any."""

    def __init__(self, line):
        date, clock, self.direction, rest = line.split(" ", 3)
        self.stamp = date + " " + clock
        self.frame, _, self.note = rest.partition(" ")
        self.text = self.frame[2:]

    def __repr__(self):
        return "%s %s %s" % (self.direction, self.frame, self.note)


def wire_frames(station, start=0):
    """The frames of amp-wire.log from line start on."""
    return [WireFrame(l) for l in station.lines("var/log/amp-wire.log")[start:] if l.strip()]


def crc8_maxim(text):
    crc = 0
    for byte in text.encode("latin-1"):
        crc ^= byte
        for _ in range(8):
            crc = (crc >> 1) ^ 0x8C if crc & 1 else crc >> 1
    return crc


def in_order(text, parts):
    """The first part of parts missing from text in that order, or None."""
    at = 0
    for p in parts:
        i = text.find(p, at)
        if i < 0:
            return p
        at = i + len(p)
    return None


class StationCase(unittest.TestCase):
    """A suite that starts its station once and checks many things against it."""

    station = None

    @classmethod
    def tearDownClass(cls):
        if cls.station is not None:
            reports = cls.station.sanitizer_reports()
            cls.station.cleanup()
            if reports:
                raise AssertionError("sanitizer reports:\n" + "\n".join(reports[:20]))


def read_png_rgb(path):
    """(width, height, rows) of an 8-bit RGB PNG without interlacing, as the
    bench's snapshot writes it; rows are bytes of r, g, b triples."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise AssertionError("not a PNG file: " + path)
    at, idat, width, height = 8, b"", 0, 0
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour = struct.unpack(">IIBB", body[:10])
            if depth != 8 or colour != 2 or body[12] != 0:
                raise AssertionError("not 8-bit RGB without interlacing: " + path)
        elif kind == b"IDAT":
            idat += body
        at += 12 + length
    raw = zlib.decompress(idat)
    stride = width * 3
    rows, prev = [], bytearray(stride)
    for y in range(height):
        kind = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - 3] if i >= 3 else 0
            b = prev[i]
            c = prev[i - 3] if i >= 3 else 0
            if kind == 1:
                line[i] = (line[i] + a) & 0xFF
            elif kind == 2:
                line[i] = (line[i] + b) & 0xFF
            elif kind == 3:
                line[i] = (line[i] + (a + b) // 2) & 0xFF
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                pred = a if pa <= pb and pa <= pc else b if pb <= pc else c
                line[i] = (line[i] + pred) & 0xFF
        rows.append(bytes(line))
        prev = line
    return width, height, rows


def remote_session(port, passphrase, body):
    """Runs the coroutine body(ws) on a standard WebSocket client (Debian's
    python3-websockets) logged in to the station's remote port, which keeps
    the frame a second a client owes the station going meanwhile; returns
    what body returns."""
    import asyncio
    import websockets

    async def session():
        async with websockets.connect("ws://127.0.0.1:%d/" % port, open_timeout=30, ping_interval=None,
                                      max_size=None) as ws:
            await ws.send(passphrase)

            async def keep_alive():
                while True:
                    await ws.send(b"CAXX;")
                    await asyncio.sleep(0.25)

            keeper = asyncio.ensure_future(keep_alive())
            try:
                return await body(ws)
            finally:
                keeper.cancel()

    return asyncio.run(session())
