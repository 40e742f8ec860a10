"""The station under bad luck and bad input: a link whose answers all fail
their CRC, a silent controller and the answer time-out, configuration files
that hold nothing usable, leftovers of a power cut, logs that grow, commands
a host would run in place of the station's own, and an immediate end in the
middle of a save."""

import os
import re
import shutil
import signal
import statistics
import subprocess
import tempfile
import unittest

from benchlib import BENCH, BUILD, Station, StationCase, wait_until, wire_frames

HFAMP = os.path.join(BUILD, "hfamp")

# Binary junk where setup.txt should be: nothing of it is a setting.
JUNK_SETUP = "\x7fELF\x02\x01\x01\x00\x00\x00\n\x03\x00>\x00\x01\x00\n" * 40
LOG_MAX = 256 * 1024


class BadLuck(StationCase):
    @classmethod
    def setUpClass(cls):
        cls.station = Station(
            files={
                "opt/set/setup.txt": JUNK_SETUP,
                "opt/set/ventola.txt": "x\n",
                "opt/set/config_offset.txt": "",
                # A save cut short by a power failure.
                "opt/set/setup.txt.tmpAb12Cd": "Passphrase: half",
            },
            bench_args=["--log-max", str(LOG_MAX)])
        cls.station.wait_until(lambda: sum(f.text == "FM;" for f in wire_frames(cls.station)) >= 3,
                               "the link reaches its steady poll", timeout=90)

    def syslog(self):
        return self.station.read("var/log/syslog.log")

    def test_a_setup_file_holding_no_setting_is_kept_aside_and_the_unit_starts_fresh(self):
        self.station.wait_for("var/log/syslog.log", "/opt/set/setup.txt holds no setting: kept as "
                              "/opt/set/setup.txt.bad, the defaults are used")
        with open(self.station.path("opt/set/setup.txt.bad"), "r", errors="surrogateescape") as f:
            self.assertEqual(f.read(), JUNK_SETUP)
        lines = self.station.lines("opt/set/setup.txt")
        self.assertEqual(len(lines), 75)
        self.assertRegex(lines[0], r"^Passphrase: A[A-Za-z0-9]{6}$")

    def test_a_fan_curve_of_garbage_gives_the_built_in_curve(self):
        self.assertIn("/opt/set/ventola.txt: 1 lines are no fan-curve row, skipped", self.syslog())
        self.assertIn("/opt/set/ventola.txt: not a usable fan curve (no valid row), the built-in curve is used",
                      self.syslog())
        # The built-in curve runs the fans: at room temperature its first step, 70 %.
        self.station.wait_until(lambda: any(f.text == "FN1070;" for f in wire_frames(self.station)),
                                "the fan command of the built-in curve's first step", timeout=60)

    def test_offsets_without_a_value_are_0_as_keys_missing_from_the_file(self):
        self.assertIn("/opt/set/config_offset.txt holds no offset: 0, 0, 0 used, the file is left alone", self.syslog())
        self.assertEqual(self.station.read("opt/set/config_offset.txt"), "", "the operator's file stays")

    def test_the_leftovers_of_a_power_cut_are_removed_inside_the_remount_bracket(self):
        self.assertFalse(os.path.exists(self.station.path("opt/set/setup.txt.tmpAb12Cd")))
        self.assertIn("stale temporary file /opt/set/setup.txt.tmpAb12Cd removed", self.syslog())
        commands = [c for c in self.station.lines("var/log/commands.log") if c.startswith("mount")]
        self.assertEqual(commands[:2], ["mount -o remount defaults,rw /opt/set", "mount -v -n -o remount -r /opt/set"])
        self.assertEqual(self.station.read("var/bench/optset.state").strip(), "ro")
        self.assertEqual([n for n in os.listdir(self.station.path("opt/set")) if ".tmp" in n], [])

    def test_a_link_whose_every_answer_fails_its_crc_is_reported_lost(self):
        err = "var/log/hfamp.stderr"
        seen = self.station.read(err).count("err:4\n")
        self.assertEqual(self.station.ctl("amp", "temp", "85", "85")[0], 0)
        self.assertEqual(self.station.ctl("amp", "fault", "crc", "1")[0], 0)
        try:
            self.station.wait_until(lambda: self.station.read(err).count("err:4\n") > seen,
                                    "error 4 under a CRC fault storm", timeout=60)
            self.assertIn("STOP RETRAY!!", self.station.read(err))
        finally:
            self.station.ctl("amp", "fault", "clear")
            self.station.ctl("amp", "temp", "auto")

    def test_the_answer_time_out_is_one_and_a_half_seconds(self):
        start = len(self.station.lines("var/log/amp-wire.log"))
        self.assertEqual(self.station.ctl("amp", "fault", "silence", "8")[0], 0)

        def resends():
            """The run of sends without an answer that the first answer after
            the silence ended; None while the silence lasts. Answers to
            frames sent before the silence (a loaded machine has a few in
            flight) end only runs of one."""
            run = []
            for f in wire_frames(self.station, start):
                if f.direction == "->":
                    run.append(f)
                    continue
                if len(run) >= 2:
                    return run
                run = []
            return None

        frames = self.station.wait_until(resends, "the controller answers again", timeout=60)

        def seconds(stamp):
            clock = stamp.split(" ")[1]
            h, m, s = clock.split(":")
            return int(h) * 3600 + int(m) * 60 + float(s)

        # Eight silent seconds hold at least three whole time-outs, however
        # slow the machine: each ends by the clock, never sooner.
        gaps = [seconds(b.stamp) - seconds(a.stamp) for a, b in zip(frames, frames[1:])]
        self.assertGreaterEqual(len(gaps), 3, frames)
        print("\nanswer time-outs measured on the bench: %s s" % ", ".join("%.3f" % g for g in gaps))
        for g in gaps:
            self.assertGreaterEqual(g, 1.5 - 0.005)
        # Counted in polls it came out at 1.7 to 2.3 s; against the clock it is 1.5 s.
        self.assertLess(statistics.median(gaps), 1.5 + 0.2, gaps)

    def test_the_logs_are_rotated_at_their_size(self):
        wire = self.station.path("var/log/amp-wire.log")
        self.station.wait_until(lambda: os.path.exists(wire + ".1"), "amp-wire.log rotated", timeout=300)
        self.assertGreater(os.path.getsize(wire + ".1"), LOG_MAX)
        self.assertLess(os.path.getsize(wire), 2 * LOG_MAX)
        self.assertFalse(os.path.exists(wire + ".4"), "three old parts are kept")
        # The rotated part ends with whole lines, and the log goes on.
        with open(wire + ".1") as f:
            self.assertTrue(f.read().endswith("\n"))
        size = os.path.getsize(wire)
        self.station.wait_until(lambda: os.path.getsize(wire) != size, "the wire log goes on", timeout=30)


class Doors(unittest.TestCase):
    """hfamp run by hand on a laid-out root, without the bench's PATH."""

    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="hfamp-doors.")
        subprocess.run([BENCH, "layout", self.root], check=True, stdout=subprocess.DEVNULL)
        self.trap = os.path.join(self.root, "trap")
        os.makedirs(self.trap)
        self.marker = os.path.join(self.trap, "ran")
        # The host's own commands, first on PATH: none of them may run.
        for name in ("mount", "my_temp", "reboot", "sudo", "ifdown", "echo"):
            path = os.path.join(self.trap, name)
            with open(path, "w") as f:
                f.write("#!/bin/sh\necho \"%s $*\" >>%s\n" % (name, self.marker))
            os.chmod(path, 0o755)
        self.procs = []

    def tearDown(self):
        for p in self.procs:
            if p.poll() is None:
                p.kill()
            p.wait()
        shutil.rmtree(self.root, ignore_errors=True)

    def read(self, rel):
        try:
            with open(os.path.join(self.root, rel), errors="replace") as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def start(self):
        env = dict(os.environ, PATH=self.trap + ":/usr/bin:/bin")
        with open(os.path.join(self.root, "var/log/hfamp.console"), "a") as console:
            p = subprocess.Popen([HFAMP, "--root", self.root], cwd=os.path.join(self.root, "opt/hfamp"), env=env,
                                 stdin=subprocess.DEVNULL, stdout=console, stderr=console)
        self.procs.append(p)
        return p

    def wait_until(self, predicate, what, timeout=60.0):
        return wait_until(predicate, what, timeout, interval=0.02,
                          detail=lambda: "\n" + self.read("var/log/syslog.log")[-2000:])

    def test_with_a_root_only_the_roots_commands_run(self):
        # The root does not provide my_temp: it is refused, not taken from PATH.
        os.remove(os.path.join(self.root, "bin/my_temp"))
        p = self.start()
        self.wait_until(lambda: "command refused, the station root does not provide my_temp: my_temp"
                        in self.read("var/log/syslog.log"), "my_temp refused", timeout=90)
        p.send_signal(signal.SIGTERM)
        p.wait(timeout=30)
        self.assertFalse(os.path.exists(self.marker), self.read("trap/ran"))
        # The root's own mount did run.
        self.assertIn("mount -v -n -o remount -r /opt/set", self.read("var/log/commands.log").splitlines())

    def test_an_immediate_end_in_the_middle_of_a_save_leaves_whole_files(self):
        for attempt in range(3):
            for name in os.listdir(os.path.join(self.root, "opt/set")):
                if name.startswith("setup.txt"):
                    os.remove(os.path.join(self.root, "opt/set", name))
            commands = len(self.read("var/log/commands.log").splitlines())
            p = self.start()
            # The save of a fresh setup.txt has begun: end the program at once.
            self.wait_until(lambda: "mount -o remount defaults,rw /opt/set"
                            in self.read("var/log/commands.log").splitlines()[commands:], "a save begins")
            p.send_signal(signal.SIGTERM)
            self.assertEqual(p.wait(timeout=30), -signal.SIGTERM, "SIGTERM ends it at once")
            setup = self.read("opt/set/setup.txt")
            self.assertIn(len(setup.splitlines()), (0, 75), "attempt %d: the old file or the new one" % attempt)
        # The next start tidies what was cut short and leaves /opt/set read-only.
        commands = len(self.read("var/log/commands.log").splitlines())
        p = self.start()
        self.wait_until(lambda: len(self.read("opt/set/setup.txt").splitlines()) == 75, "setup.txt written")
        self.wait_until(lambda: self.read("var/bench/optset.state").strip() == "ro" and
                        "mount -v -n -o remount -r /opt/set" in self.read("var/log/commands.log").splitlines()[commands:],
                        "/opt/set read-only")
        p.send_signal(signal.SIGTERM)
        p.wait(timeout=30)
        self.assertEqual([n for n in os.listdir(os.path.join(self.root, "opt/set")) if ".tmp" in n], [])


if __name__ == "__main__":
    unittest.main()
