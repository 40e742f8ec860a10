"""A fresh station run for twenty seconds: settings, saves, start-up trace."""

import os
import unittest

from benchlib import Station, StationCase, in_order


class FreshStation(StationCase):
    @classmethod
    def setUpClass(cls):
        cls.host_setup = os.path.exists("/opt/set/setup.txt") and os.stat("/opt/set/setup.txt").st_mtime
        cls.station = Station(run_for=20)
        cls.code, cls.output = cls.station.wait_exit(timeout=120)

    def test_bench_ran_for_its_time(self):
        self.assertEqual(self.code, 0, self.output)

    def test_setup_file_has_the_default_lines_in_order(self):
        lines = self.station.lines("opt/set/setup.txt")
        self.assertEqual(len(lines), 75)
        self.assertRegex(lines[0], r"^Passphrase: A[A-Za-z0-9]{6}$")
        self.assertEqual(lines[1:3], ["EnableKeyb: 1", "EnableSpi: 0"])
        self.assertEqual(lines[-3:], ["FANmode: 0", "ViewType: 1", "ViewTX: 0"])
        # The bench's fresh root: the station's defaults, with the bench's sound
        # devices and a port the station's listen chooses.
        for line in ("MaxTemperature: 700", "MaxTemperature2: 800", "MaxTempAllowed: 75", "TcpPort: 0",
                     "AudioIn: benchin", "AudioOut: benchout", "NumBanco: 0", "MAXbank: 3", "ChunkTime: 10.000000"):
            self.assertIn(line, lines)

    def test_passphrase_is_never_logged(self):
        passphrase = self.station.lines("opt/set/setup.txt")[0][len("Passphrase: "):]
        for log in ("var/log/syslog.log", "var/log/hfamp.stderr", "var/log/hfamp.console",
                    "var/log/commands.log", "var/log/bench.log"):
            self.assertNotIn(passphrase, self.station.read(log), log)

    def test_every_save_is_bracketed_by_the_remounts(self):
        cmds = [c for c in self.station.lines("var/log/commands.log") if c.startswith("mount")]
        # Start-up first makes sure /opt/set is read-only (a power cut may
        # have left it writable); every save after that is one pair.
        self.assertEqual(cmds[:1], ["mount -v -n -o remount -r /opt/set"])
        cmds = cmds[1:]
        self.assertGreater(len(cmds), 0)
        self.assertEqual(len(cmds) % 2, 0, cmds)
        for rw, ro in zip(cmds[0::2], cmds[1::2]):
            self.assertEqual(rw, "mount -o remount defaults,rw /opt/set")
            self.assertEqual(ro, "mount -v -n -o remount -r /opt/set")
        self.assertEqual(self.station.read("var/bench/optset.state").strip(), "ro")

    def test_startup_trace_in_order(self):
        err = self.station.read("var/log/hfamp.stderr")
        parts = ["START Main ----------------------------------------------------------------\n",
                 "VELMAR version 01.026\n", "ModeWorkIdx 1 \n"]
        parts += ["Time Loading ...%2d..\n" % n for n in range(10, 4, -1)]
        self.assertIsNone(in_order(err, parts), err)
        self.assertIn("VELMAR version 01.026", self.station.read("var/log/syslog.log"))

    def test_nothing_outside_the_root(self):
        now = os.path.exists("/opt/set/setup.txt") and os.stat("/opt/set/setup.txt").st_mtime
        self.assertEqual(now, self.host_setup)
        for c in self.station.lines("var/log/commands.log"):
            self.assertNotRegex(c, r"/(etc|opt|dev)/(?!set\b)", c)


if __name__ == "__main__":
    unittest.main()
