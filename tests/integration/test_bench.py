"""The bench as its user meets it: a start that cannot succeed ends at once
with its reason, a started station says where its screen, remote console
and web panel are, a fresh root gets the whole setup.txt and a remote port
its station's own listen finds free, the remote server listens on loopback
only, a web port that another bench holds is refused, and a snapshot of a root
where no bench runs says that its frame is old."""

import errno
import json
import os
import re
import shutil
import socket
import subprocess
import tempfile
import unittest
import urllib.request

from benchlib import BENCH, Station, StationCase

# A failed start takes a fraction of a second; this only tells it from a hang.
FAILED_START_SECONDS = 30


def hold(port):
    """A listening socket on 127.0.0.1:port, or None when something holds it already."""
    s = socket.socket()
    try:
        s.bind(("127.0.0.1", port))
    except OSError as e:
        s.close()
        if e.errno == errno.EADDRINUSE:
            return None
        raise
    s.listen(1)
    return s


def listening_addresses(port):
    """The local IPv4 addresses ("127.0.0.1") listening on port, from /proc/net/tcp."""
    found = []
    with open("/proc/net/tcp") as f:
        for line in f.readlines()[1:]:
            fields = line.split()
            address, hexport = fields[1].split(":")
            if fields[3] == "0A" and int(hexport, 16) == port:
                found.append(socket.inet_ntoa(bytes.fromhex(address)[::-1]))
    return found


def run_bench(*args):
    return subprocess.run([BENCH] + list(args), capture_output=True, text=True, timeout=FAILED_START_SECONDS)


class StartFailures(unittest.TestCase):
    def setUp(self):
        self.top = tempfile.mkdtemp(prefix="hfamp-start.")

    def tearDown(self):
        shutil.rmtree(self.top, ignore_errors=True)

    def test_a_start_that_cannot_succeed_ends_at_once_with_its_reason(self):
        held = socket.socket()
        held.bind(("127.0.0.1", 0))
        held.listen(1)
        web = held.getsockname()[1]
        with open(os.path.join(self.top, "file"), "w") as f:
            f.write("not a folder\n")
        cases = [
            # The stop of the web panel used to come before its server listened, and wait for ever.
            ("no controller", ["--hfamp", "/nonexistent"], "no controller to run at /nonexistent"),
            ("a held web port", ["--web", str(web)],
             "the web panel cannot listen on 127.0.0.1:%d: Address already in use" % web),
            ("a bad root", ["--root", os.path.join(self.top, "file", "root")], "cannot create"),
        ]
        try:
            for name, args, message in cases:
                # A few times each: the hang came in some runs only.
                for attempt in range(4):
                    with self.subTest(name, attempt=attempt):
                        root = os.path.join(self.top, "%s-%d" % (name.replace(" ", "-"), attempt))
                        argv = (["--root", root] if "--root" not in args else []) + args + ["--quiet"]
                        r = run_bench(*argv)
                        self.assertEqual(r.returncode, 1, r.stdout + r.stderr)
                        self.assertIn(message, r.stderr, "--quiet does not hide why the start failed")
        finally:
            held.close()

    def test_a_bad_option_is_one_line_that_points_to_help(self):
        for args, message in [(["--bogus"], 'unknown argument "--bogus"'),
                              (["--for", "soon"], '--for needs a number of seconds, not "soon"'),
                              (["snapshot", "only-a-root"], "snapshot needs a root and a file to write"),
                              (["--quiet", "--for"], "--for needs a number of seconds"),
                              (["--root"], "--root needs a folder"),
                              (["--no-web", "--web", "1234"],
                               "--web PORT and --no-web contradict each other: give one of them")]:
            with self.subTest(args=args):
                r = run_bench(*args)
                self.assertEqual(r.returncode, 2)
                self.assertEqual(r.stderr.splitlines(), ["hfamp-bench: %s; see hfamp-bench --help" % message])

    def test_a_snapshot_where_no_bench_runs_says_its_frame_is_old(self):
        root = os.path.join(self.top, "stopped")
        subprocess.run([BENCH, "layout", root], check=True)
        out = os.path.join(self.top, "screen.png")
        r = run_bench("snapshot", root, out)
        self.assertEqual(r.returncode, 1)
        self.assertIn("no bench runs on %s" % root, r.stderr)
        self.assertIn("the last frame", r.stderr)
        self.assertTrue(os.path.getsize(out) > 0, "the old frame is still written")
        os.remove(out)
        r = run_bench("snapshot", "--stale-ok", root, out)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("the last frame", r.stderr)
        self.assertTrue(os.path.getsize(out) > 0)


class FreshRoot(StationCase):
    """A fresh root on a busy machine: the default port 6666 is taken between
    the root's lay-out and the station's listen (by this suite, or by any
    other station)."""

    @classmethod
    def setUpClass(cls):
        cls.station = Station(bench_args=["--web", "0"])
        # Once the bench has written the fresh setup.txt, long before the
        # station listens (after its splash).
        cls.station.wait_until(lambda: "TcpPort:" in cls.station.read("opt/set/setup.txt"), "the fresh setup.txt")
        cls.held = hold(6666)
        cls.ready = cls.station.wait_output(r"^ready: (.*)$", timeout=240)

    @classmethod
    def tearDownClass(cls):
        if cls.held:
            cls.held.close()
        super().tearDownClass()

    def line(self, pattern):
        return self.station.wait_output(pattern, timeout=5)

    def test_the_station_listens_on_a_port_its_own_listen_found_free(self):
        self.assertNotIn("remote none", self.ready.group(1))
        port = int(self.line(r"^remote: https?://127\.0\.0\.1:(\d+)/ ").group(1))
        self.assertNotEqual(port, 6666)
        self.assertIn("Listening on port %d" % port, self.station.read("var/log/syslog.log"))
        self.assertEqual(listening_addresses(port), ["127.0.0.1"])

    def test_a_fresh_root_gets_the_whole_setup_with_the_benchs_sound(self):
        lines = self.station.lines("opt/set/setup.txt")
        self.assertRegex(lines[0], r"^Passphrase: A[A-Za-z0-9]{6}$")
        for line in ("AudioIn: benchin", "AudioOut: benchout", "TcpPort: 0"):
            self.assertIn(line, lines)
        # Every setting the station knows, in its order and as it reads it:
        # it logs each one (the password excepted) after reading the file.
        logged = re.findall(r"^\S+ \S+ info (\w+): -(.*)-$", self.station.read("var/log/syslog.log"), re.M)
        self.assertEqual([tuple(l.split(": ", 1)) for l in lines[1:]], logged[:len(lines) - 1])
        self.assertEqual(len(lines), 75)

    def test_the_remote_line_has_the_console_address_and_the_password(self):
        remote = self.line(r"^remote: https?://127\.0\.0\.1:(\d+)/ password (\S+)( \(certificate SHA-256 [0-9A-F:]+\))?$")
        port = int(remote.group(1))
        self.assertEqual("Passphrase: " + remote.group(2), self.station.lines("opt/set/setup.txt")[0])
        certificate = re.search(r"remote certificate SHA-256 fingerprint (\S+)", self.station.read("var/log/syslog.log"))
        # https once the station has its certificate, whose fingerprint comes along.
        self.assertEqual(remote.group(0), "remote: %s://127.0.0.1:%d/ password %s%s" % (
            "https" if certificate else "http", port, remote.group(2),
            " (certificate SHA-256 %s)" % certificate.group(1) if certificate else ""))
        with socket.create_connection(("127.0.0.1", port), timeout=10):
            pass
        for log in ("var/log/bench.log", "var/log/syslog.log", "var/log/hfamp.stderr", "var/log/hfamp.console"):
            self.assertNotIn(remote.group(2), self.station.read(log), log)

    def test_the_ready_line_comes_with_the_main_screen_and_names_every_address(self):
        web = self.line(r"^web: (http://127\.0\.0\.1:\d+/)$").group(1)
        remote = self.line(r"^remote: (https?://\S+) ").group(1)
        self.assertEqual(self.ready.group(1), "screen %s (hfamp-bench snapshot %s OUT.png), remote %s, web %s"
                         % (self.station.path("dev/fb0"), self.station.root, remote, web))
        self.assertIn("Main screen drawn", self.station.read("var/log/syslog.log"))
        starts = [l.split(" ")[0] for l in self.station.output]
        self.assertLess(starts.index("remote:"), starts.index("ready:"), "the remote line comes first")

    def test_the_remote_server_listens_on_loopback_only(self):
        self.assertEqual(self.station.read("var/bench/remote_listen").strip(), "127.0.0.1")

    def test_ctl_takes_whole_frequencies_in_decimal_and_answers_with_what_it_set(self):
        whole = "error the frequency is a whole number 0..4294967295 Hz, not "
        cases = [(("trx", "freq", "0x6C5"), 1, whole + "0x6C5"),
                 (("trx", "freq", "7100000.9"), 1, whole + "7100000.9"),
                 (("trx", "freq", "007100000"), 0, "ok VFO A 7100000 Hz"),
                 (("amp", "freq", "7.1e6"), 1, whole + "7.1e6"),
                 (("amp", "freq", "7100000"), 0, "ok counter 7100000 Hz"),
                 (("trx817", "freq", "1"), 1, "error the FT-817 tunes in 10 Hz steps, not to 1 Hz"),
                 (("trx817", "freq", "7074010"), 0, "ok freq 7074010 Hz"),
                 (("trx", "mode", "0x2"), 1, "error the mode is a whole number 0..15, not 0x2")]
        for request, code, answer in cases:
            with self.subTest(request=request):
                self.assertEqual(self.station.ctl(*request), (code, answer))
        self.assertIn(" freq-a 7100000 ", self.station.ctl("trx", "state")[1])
        self.assertIn(" counter 7100000 ", self.station.ctl("amp", "state")[1])
        self.assertIn("ok freq 7074010 ", self.station.ctl("trx817", "state")[1])

    def test_the_web_panels_console_shows_control_bytes_escaped(self):
        port = int(self.line(r"^web: http://127\.0\.0\.1:(\d+)/$").group(1))
        with open(self.station.path("var/log/hfamp.stderr"), "ab") as f:
            f.write(b"probe \x00 and \x02, 25.0\xc2\xb0C\n")
        with urllib.request.urlopen("http://127.0.0.1:%d/state" % port, timeout=10) as r:
            console = json.load(r)["console"]
        self.assertIn("probe \\x00 and \\x02, 25.0\u00b0C", console)

    def test_a_second_bench_on_its_web_port_is_refused_at_once(self):
        # Both would listen otherwise, and the other one would answer a share
        # of the requests: the panel would show and drive the wrong station.
        port = int(self.line(r"^web: http://127\.0\.0\.1:(\d+)/$").group(1))
        root = tempfile.mkdtemp(prefix="hfamp-web.")
        try:
            r = run_bench("--root", os.path.join(root, "r"), "--web", str(port), "--quiet")
        finally:
            shutil.rmtree(root, ignore_errors=True)
        self.assertEqual(r.returncode, 1, r.stdout + r.stderr)
        self.assertIn("the web panel cannot listen on 127.0.0.1:%d: Address already in use" % port, r.stderr)

    def test_a_snapshot_of_the_running_station_is_live(self):
        out = self.station.path("tmp/live.png")
        r = run_bench("snapshot", self.station.root, out)
        self.assertEqual((r.returncode, r.stderr), (0, ""))

    def test_a_second_bench_on_the_same_root_is_refused_at_once(self):
        s = self.station
        log = s.read("var/log/bench.log")
        self.assertTrue(log, "the running bench has logged")
        frame = s.read_bytes("dev/fb0")
        drawn = len(frame) - frame.count(0)
        r = run_bench("--root", s.root, "--quiet")
        self.assertEqual(r.returncode, 1)
        self.assertIn("another bench answers on", r.stderr)
        # Refused before it touched the root: the running station's logs
        # and screen are as they were (the screen file cleared under it
        # was a fault in its drawing).
        self.assertTrue(s.read("var/log/bench.log").startswith(log), "the running bench's log is kept")
        # The station redraws only what changes, so a cleared frame stays
        # mostly black.
        frame = s.read_bytes("dev/fb0")
        self.assertGreater(len(frame) - frame.count(0), drawn * 0.9, "the running station's screen is not cleared")


class RemotePortHeld(StationCase):
    """A root whose setup.txt names a port that something else holds."""

    @classmethod
    def setUpClass(cls):
        cls.held = socket.socket()
        cls.held.bind(("127.0.0.1", 0))
        cls.held.listen(1)
        cls.port = cls.held.getsockname()[1]
        cls.station = Station(setup_txt="Passphrase: Abench1\nTcpPort: %d\nWebSocket: 1\n" % cls.port,
                              bench_args=["--no-web", "--remote-lan"])
        cls.ready = cls.station.wait_output(r"^ready: (.*)$", timeout=240)

    @classmethod
    def tearDownClass(cls):
        cls.held.close()
        super().tearDownClass()

    def test_the_bench_says_plainly_that_the_port_could_not_be_bound_and_why(self):
        line = self.station.wait_output(r"^remote: .*", timeout=5).group(0)
        self.assertEqual(line, "remote: the station could not listen on port %d: Address already in use (another "
                         "station may hold it; the station tries again every few seconds, and TcpPort in "
                         "opt/set/setup.txt chooses the port)" % self.port)
        self.assertIn("remote none, web none", self.ready.group(1))
        self.assertEqual(self.station.lines("opt/set/setup.txt")[1], "TcpPort: %d" % self.port,
                         "a root with its setup.txt keeps its port")
        # Once the port is free the station listens after all, and the bench says so.
        self.held.close()
        self.station.wait_output(r"^remote: https?://127\.0\.0\.1:%d/ password Abench1" % self.port, timeout=60)

    def test_remote_lan_opens_every_address(self):
        self.assertEqual(self.station.read("var/bench/remote_listen").strip(), "0.0.0.0")


if __name__ == "__main__":
    unittest.main()
