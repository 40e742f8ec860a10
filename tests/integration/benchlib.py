"""Runs the simulated station for an integration suite and reads what it leaves."""

import os
import shutil
import subprocess
import tempfile
import time
import unittest

BUILD = os.environ.get("HFAMP_BUILD", os.path.join(os.path.dirname(__file__), "..", "..", "build", "dev"))
BENCH = os.path.join(BUILD, "hfamp-bench")

SANITIZER_MARKS = ("ERROR: AddressSanitizer", "WARNING: ThreadSanitizer", "runtime error:", "ERROR: LeakSanitizer")


class Station:
    """One bench run on its own root."""

    def __init__(self, root=None, run_for=None, setup_txt=None):
        self.own_root = root is None
        self.root = root or tempfile.mkdtemp(prefix="hfamp-it.")
        subprocess.run([BENCH, "layout", self.root], check=True)
        if setup_txt is not None:
            self.write("opt/set/setup.txt", setup_txt)
        args = [BENCH, "--root", self.root, "--quiet"]
        if run_for is not None:
            args += ["--for", str(run_for)]
        self.proc = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)

    # Files of the root.
    def path(self, rel):
        return os.path.join(self.root, rel)

    def read(self, rel):
        try:
            with open(self.path(rel), "r", errors="replace") as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def lines(self, rel):
        return self.read(rel).splitlines()

    def write(self, rel, text):
        os.makedirs(os.path.dirname(self.path(rel)), exist_ok=True)
        with open(self.path(rel), "w") as f:
            f.write(text)

    def wait_for(self, rel, text, timeout=60.0):
        """Waits until text appears in a file of the root; returns the file."""
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            content = self.read(rel)
            if text in content:
                return content
            if self.proc.poll() is not None:
                break
            time.sleep(0.1)
        raise AssertionError("%r never appeared in %s:\n%s" % (text, rel, self.read(rel)[-3000:]))

    def wait_until(self, predicate, what, timeout=60.0):
        """Waits until predicate() returns something true; returns it."""
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            value = predicate()
            if value:
                return value
            if self.proc.poll() is not None:
                break
            time.sleep(0.1)
        raise AssertionError("never happened: " + what)

    def ctl(self, *args):
        r = subprocess.run([BENCH, "ctl", self.root] + [str(a) for a in args], capture_output=True, text=True)
        return r.returncode, r.stdout.strip()

    def wait_exit(self, timeout=120.0):
        try:
            out, _ = self.proc.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            out, _ = self.proc.communicate()
            raise AssertionError("bench did not end:\n" + out)
        return self.proc.returncode, out

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.communicate(timeout=30)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.communicate()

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
