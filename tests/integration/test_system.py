"""The system services against the bench: the update markers removed after
start with their remounts, and the service keyboard's four keys (a
screenshot, the settings saved once however long F11 is held, the service
shell, and F12 ending the program in order)."""

import os
import shutil
import tempfile
import unittest

from benchlib import Station, StationCase, in_order, read_png_rgb

# Where the main and edit screens show the update's status line.
STATUS_LINE = (0, 382, 399, 408)


def white_text_in(path, box):
    x0, y0, x1, y1 = box
    _, _, rows = read_png_rgb(path)
    return any(min(rows[y][i:i + 3]) >= 230 for y in range(y0, y1 + 1) for i in range(x0 * 3, (x1 + 1) * 3, 3))

SETUP = "EnableKeyb: 1\n"

MARKER_REMOUNTS = [
    "mount -o remount defaults,rw /",
    "mount -o remount defaults,ro /",
    "mount -o remount defaults,rw /opt/set",
    "mount -v -n -o remount -r /opt/set",
]


# Host programs of these names must never run from a rooted station: each
# is a trap behind the root's own commands on PATH.
TRAPPED = ("mount", "sudo", "ifdown", "ifup", "reboot", "stty", "tput", "fbgrab", "sshshell", "getpack.sh",
           "getpack2.sh", "my_rumo", "rm", "echo")


class Keyboard(StationCase):
    @classmethod
    def setUpClass(cls):
        cls.traps = tempfile.mkdtemp(prefix="hfamp-traps.")
        for name in TRAPPED:
            path = os.path.join(cls.traps, name)
            with open(path, "w") as f:
                f.write("#!/bin/sh\necho \"%s $*\" >>'%s/sprung'\n" % (name, cls.traps))
            os.chmod(path, 0o755)
        saved = os.environ["PATH"]
        os.environ["PATH"] = cls.traps + ":" + saved
        try:
            cls.station = Station(setup_txt=SETUP, files={"opt/good": "", "opt/set/good": ""})
        finally:
            os.environ["PATH"] = saved
        cls.station.wait_control()
        cls.station.wait_for("var/log/hfamp.stderr", "Continuous keyboard loop started, please end using Control C\n",
                             timeout=120)

    def commands(self):
        return self.station.lines("var/log/commands.log")

    def count(self, rel, text):
        return self.station.read(rel).count(text)

    def press(self, *args):
        code, answer = self.station.ctl("key", *args)
        self.assertEqual(code, 0, answer)

    def test_1_markers_are_removed_after_start_between_their_remounts(self):
        s = self.station
        s.wait_until(lambda: not os.path.lexists(s.path("opt/good")) and not os.path.lexists(s.path("opt/set/good")),
                     "both update markers removed", timeout=120)
        s.wait_for("var/log/hfamp.stderr", "END AGG FW 0..\n")
        self.assertIn("**** DELETE /OPT/GOOD EXIST !!\n", s.read("var/log/hfamp.stderr"))
        log = "\n".join(self.commands())
        self.assertIsNone(in_order(log, MARKER_REMOUNTS), log)
        # Both file systems are read-only again.
        self.assertEqual(s.ctl("mount-state", "root"), (0, "ok ro"))
        self.assertEqual(s.ctl("mount-state", "optset"), (0, "ok ro"))

    def test_2_sysrq_leaves_the_screen_as_a_png(self):
        s = self.station
        before = self.count("var/log/syslog.log", "launched screenshot")
        self.press("SYSRQ")
        s.wait_until(lambda: self.count("var/log/syslog.log", "launched screenshot") > before, "the screenshot")
        width, height, rows = read_png_rgb(s.path("tmp/screen.png"))
        self.assertEqual((width, height), (800, 480))
        # Something is on the screen, not a black frame.
        self.assertTrue(any(any(row) for row in rows[::40]))
        self.assertIn("fbgrab %s/tmp/screen.png" % s.root, self.commands())

    def test_3_f11_held_saves_the_settings_once(self):
        s = self.station
        s.write("opt/set/setup.txt", "# to be replaced\n")
        saves = self.count("var/log/syslog.log", "Save setup")
        shots = self.count("var/log/syslog.log", "launched screenshot")
        start = len(self.commands())
        self.press("F11", "repeat", "8")
        # A later key: once its action shows, every F11 event has been read.
        self.press("SYSRQ")
        s.wait_until(lambda: self.count("var/log/syslog.log", "launched screenshot") > shots, "the key after F11")
        self.assertEqual(self.count("var/log/syslog.log", "Save setup"), saves + 1)
        setup = s.read("opt/set/setup.txt")
        self.assertIn("EnableKeyb: 1", setup)
        self.assertGreater(len(setup.splitlines()), 50)
        log = "\n".join(self.commands()[start:])
        self.assertIsNone(in_order(log, MARKER_REMOUNTS[2:]), log)
        self.assertEqual(s.ctl("mount-state", "optset"), (0, "ok ro"))

    def test_4_f10_starts_the_service_shell_after_the_markers(self):
        s = self.station
        s.write("opt/set/good", "")
        start = len(self.commands())
        self.press("F10")
        s.wait_until(lambda: "sshshell" in self.commands()[start:], "the service shell")
        s.wait_for("var/log/syslog.log", "launched ssh")
        log = "\n".join(self.commands()[start:])
        self.assertIsNone(in_order(log, MARKER_REMOUNTS[2:] + ["sshshell"]), log)
        self.assertFalse(os.path.exists(s.path("opt/set/good")))

    def test_9_f12_ends_the_program_in_order(self):
        s = self.station
        self.press("F12")
        code, out = s.wait_exit(timeout=120)
        self.assertEqual(code, 0, out)
        self.assertIn("hfamp ended by itself with exit code 0", s.read("var/log/bench.log"))
        syslog = s.read("var/log/syslog.log")
        self.assertIsNone(in_order(syslog, ["Exited by KEY_F12", "Communicator operations end",
                                            "Communicator joined Key end", "Communicator joined Time end"]), syslog)
        self.assertIsNone(in_order(s.read("var/log/hfamp.stderr"), ["Close..\n", "Closed!\n"]))
        # The terminal is left sane and cleared.
        log = "\n".join(self.commands())
        self.assertIsNone(in_order(log, ["stty -echo", "stty sane", "tput clear"]), log)

    def test_z_no_command_reached_the_host(self):
        sprung = os.path.join(self.traps, "sprung")
        self.assertFalse(os.path.exists(sprung), open(sprung).read() if os.path.exists(sprung) else "")
        # Every command line was the root's own: none was refused.
        refused = [l for l in self.station.lines("var/log/syslog.log") if "command refused" in l]
        self.assertEqual(refused, [])

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.traps, ignore_errors=True)
        super().tearDownClass()


INTERFACES = ("auto lo\n"
              "iface lo inet loopback\n"
              "\n"
              "auto eth0\n"
              "iface eth0 inet static\n"
              "address 192.168.1.120\n"
              "netmask 255.255.255.0\n"
              "gateway 192.168.1.1\n"
              "nameserver 8.8.8.8\n")

# Front-panel buttons, left to right.
BACK, UP, DOWN, MINUS, PLUS, ENTER = 1, 3, 4, 4, 5, 6
SET = 5
IP_PAGE = 20          # pages down from the first
SW_UPDATE_PAGE = 4    # pages up from the first (page 30 of 34)


class PanelCase(StationCase):
    """Suites that work the front panel's buttons; skipped on a bench
    without them."""

    @classmethod
    def start(cls, **kw):
        cls.station = Station(**kw)
        cls.station.wait_control()
        code, answer = cls.station.ctl("button")
        if code != 0 and "unknown verb" in answer:
            cls.station.cleanup()
            cls.station = None
            raise unittest.SkipTest("this bench has no front-panel buttons")

    def press(self, button, times=1):
        for _ in range(times):
            code, answer = self.station.ctl("button", "press", str(button))
            self.assertEqual(code, 0, answer)

    def commands(self):
        return self.station.lines("var/log/commands.log")


class PanelNetwork(PanelCase):
    @classmethod
    def setUpClass(cls):
        cls.start(files={"etc/network/interfaces": INTERFACES})
        cls.station.wait_for("var/log/hfamp.stderr", "!!!myrumo:", timeout=120)

    def test_editing_the_ip_on_the_panel_rewrites_the_file_and_restarts_the_network(self):
        s = self.station
        start = len(self.commands())
        self.press(SET)
        self.press(DOWN, IP_PAGE)
        self.press(ENTER)
        # The cursor stands on the last octet: 120 becomes 121.
        self.press(PLUS)
        self.press(ENTER)
        s.wait_until(lambda: "ifup --exclude=lo -a" in self.commands()[start:], "the network restart")
        self.assertEqual(s.read("etc/network/interfaces"), INTERFACES.replace("192.168.1.120", "192.168.1.121"))
        self.assertEqual(sorted(os.listdir(s.path("etc/network"))), ["interfaces"])
        log = "\n".join(self.commands()[start:])
        self.assertIsNone(in_order(log, ["mount -o remount defaults,rw /", "sudo ifdown --exclude=lo -a",
                                         "sudo ifup --exclude=lo -a"]), log)


class PanelUpdate(PanelCase):
    """An update offered by my_rumo and run from the panel: it succeeds and
    the board reboots, or it fails and the code and message stay."""

    @classmethod
    def setUpClass(cls):
        cls.start(files={"var/bench/rumo_versions": "01.099 001.000\n", "opt/good": "", "opt/set/good": ""})
        cls.station.wait_for("var/log/hfamp.stderr", "!!!myrumo: 2 01.099", timeout=120)

    def shot(self, name):
        path = self.station.path("var/log/%s.png" % name)
        self.assertEqual(self.station.snapshot(path), 0)
        return path

    def run_update(self):
        self.press(SET)
        self.press(UP, SW_UPDATE_PAGE)
        self.press(ENTER)
        self.press(PLUS)   # arms the update
        self.assertFalse(white_text_in(self.shot("update-armed"), STATUS_LINE))
        self.press(ENTER)  # runs it

    def test_1_a_failing_update_shows_its_code_and_keeps_running(self):
        s = self.station
        self.assertEqual(s.ctl("system", "update", "error", "7", "Server not reachable")[0], 0)
        start = len(self.commands())
        self.run_update()
        s.wait_for("var/log/hfamp.stderr", "AGG SW end: exit 7")
        self.assertIn("getpack.sh", self.commands()[start:])
        self.assertNotIn("reboot", self.commands()[start:])
        # "Update UI error 7" stays on the screen.
        s.wait_until(lambda: white_text_in(self.shot("update-error"), STATUS_LINE), "the update's error on the screen")
        # Back to the main screen with the first page selected, for the next test.
        self.press(PLUS)   # disarms
        self.press(ENTER)  # to the page list, on page 30
        self.press(DOWN, SW_UPDATE_PAGE)
        self.press(BACK)

    def test_2_a_successful_update_reboots(self):
        s = self.station
        self.assertEqual(s.ctl("system", "update", "ok")[0], 0)
        start = len(self.commands())
        self.run_update()
        s.wait_until(lambda: "reboot" in self.commands()[start:], "the reboot", timeout=120)
        log = "\n".join(self.commands()[start:])
        self.assertIsNone(in_order(log, ["mount -o remount defaults,rw /opt/set", "getpack.sh", "reboot"]), log)


class NoKeyboard(StationCase):
    """Without EnableKeyb nobody reads the keyboard: the bench says so."""

    @classmethod
    def setUpClass(cls):
        cls.station = Station(setup_txt="EnableKeyb: 0\n")
        cls.station.wait_control()

    def test_a_key_without_a_reader_is_refused(self):
        code, answer = self.station.ctl("key", "F12")
        self.assertEqual(code, 1)
        self.assertIn("nobody reads the keyboard", answer)
        # The bench's verbs check their words.
        for words in (["key", "F13"], ["system", "versions", "1.2", "3"], ["system", "link", "sideways"],
                      ["system", "update", "error", "x", "msg"]):
            self.assertEqual(self.station.ctl(*words)[0], 1, words)


if __name__ == "__main__":
    unittest.main()
