"""The periodic supervisor against the bench: frequency following from the
amplifier's counter in work mode 0 (filter, thresholds, antenna, tune word
of each band, once per change, never during a transmission), the
temperature log while transmitting, the working screen; and, on a second
station, the thermal control closing its loop through the simulated
amplifier's heat sink and fan."""

import math
import re
import time
import unittest
from datetime import datetime

from benchlib import Station, StationCase, read_png_rgb, wire_frames

SETUP = "EnableLOGTemp: 1\nSaveScreenIdx: 4\n"

# Meter calibration as the bench's controller has it, with the default
# offsets (forward 140, reflected 100, input 150): a = k x offset^2, b = 0.
A_FWD, A_REFL, A_IN = 0.1010689, 0.0332627542, 0.12392573
OFFSETS = {"fwd": 140, "refl": 100, "in": 150}
# Per row: fstart, PWIN, Corrente, REFL, FWD.
CALIBRATION = [(3000000, 10, 12, 20, 80), (10000000, 15, 10, 25, 70), (30000000, 15, 10, 25, 70)]

BANDS = ("!Gen\n"
         "80m 3500000 4000000 0 1 1 0 0.0\n"
         "40m 7000000 7300000 1 2 0 2 0.0\n"
         "20m 14000000 14350000 1 3 0 1 0.0\n")
FILTERS = "1800000\t\t2000000\t\t1 \n3500000\t\t7300000\t\t1 \n14000000\t\t14350000\t\t1 \n"
# Antenna 3 at 14.2 MHz (slot 3130): an LC network of L 44, C 51 steps.
TUNE_L, TUNE_C, TUNE_MODE = 44, 51, 2

CAPACITOR_BITS = [15, 2, 4, 6, 14, 12, 10, 8, 20]
INDUCTOR_BITS = [1, 3, 5, 7, 13, 11, 9, 19, 21]
MODE_BITS = {1: 23, 2: 18, 3: 16}

ACTION_LETTERS = ("SF", "TS", "SA", "MT", "AB", "AT", "FA")
# The save helper's remounts of /opt/set, as the stand-in logs them.
REMOUNT_RW = "mount -o remount defaults,rw /opt/set"
REMOUNT_RO = "mount -v -n -o remount -r /opt/set"


def config_txt():
    lines = []
    for fstart, pwin, current, refl, fwd in CALIBRATION:
        lines.append("%d 0 %r 0 %r 0 %r 0 -0.007 %r %r %r %r 0 0 0 0 0 0 0 0 0 0 0"
                     % (fstart, A_FWD, A_REFL, A_IN, pwin, current, refl, fwd))
    return "\n".join(lines) + "\n"


def thresholds(row):
    _, pwin, current, refl, fwd = CALIBRATION[row]
    k_in = A_IN / OFFSETS["in"] ** 2
    k_fwd = A_FWD / OFFSETS["fwd"] ** 2
    k_refl = A_REFL / OFFSETS["refl"] ** 2
    values = [math.sqrt(pwin / k_in), math.sqrt(fwd / k_fwd), math.sqrt(refl / k_refl), current * 4096 / 14.05]
    return "TS" + "".join("%04d" % min(4095, int(v)) for v in values) + ";"


def tune_word(l, c, mode):
    word = 1 << MODE_BITS[mode]
    for i in range(9):
        if c & (1 << i):
            word |= 1 << CAPACITOR_BITS[i]
        if l & (1 << i):
            word |= 1 << INDUCTOR_BITS[i]
    return word


def sent(frames):
    return [f for f in frames if f.direction == "->"]


def actions(frames):
    """The band commands among the frames sent."""
    return [f.text for f in sent(frames) if f.text[:2] in ACTION_LETTERS]


def state_value(answer, key):
    m = re.search(r"\b%s (\S+)" % key, answer)
    return m.group(1) if m else None


class FrequencyFollowing(StationCase):
    @classmethod
    def setUpClass(cls):
        cls.station = Station(setup_txt=SETUP, files={
            "opt/set/antenna.txt": BANDS,
            "opt/set/config.txt": config_txt(),
            "opt/set/filter.txt": FILTERS,
            "opt/set/atu_ant3.txt": "3130 14200000 1 %d %d %d\n" % (TUNE_MODE, TUNE_L, TUNE_C),
        })
        s = cls.station
        s.wait_control()
        # The amplifier counts 7.1 MHz before the supervisor's first cycle.
        s.ctl("amp", "freq", "7100000")
        s.wait_for("var/log/syslog.log", "Timer thread started", timeout=90)
        cls.first = s.wait_until(lambda: cls.after_actions(0, "AT10;"), "the first frequency actions", timeout=60)

    @classmethod
    def after_actions(cls, start, last):
        frames = wire_frames(cls.station, start)
        texts = [f.text for f in sent(frames)]
        return frames if last in texts else None

    def mark(self):
        return len(self.station.lines("var/log/amp-wire.log"))

    def status_polls_since(self, start):
        return sum(1 for f in wire_frames(self.station, start) if f.direction == "<-" and f.text.startswith("ST"))

    def wait_polls(self, start, count):
        self.station.wait_until(lambda: self.status_polls_since(start) >= count, "%d status polls" % count)

    def assert_each_after_a_status_poll(self, frames, texts):
        out = sent(frames)
        for i, f in enumerate(out):
            if f.text in texts:
                self.assertEqual(out[i - 1].text, "ST;", "%s follows a status poll: %s" % (f.text, out[i - 2:i + 1]))

    def test_1_startup_acts_on_the_frequency_once(self):
        s = self.station
        burst_end = [i for i, f in enumerate(self.first) if f.text == "CM1.000000000;" and f.direction == "->"][0]
        first = actions(self.first[burst_end:])
        # 40 m: filter 2, the thresholds of the first calibration row, antenna 2,
        # no memory (the default word), the amplifier in line with attenuator 2.
        # Work mode 0 sends no frequency.
        expected = ["SF3000002;", thresholds(0), "SA2;", "MT100800000;", "AB0;", "AT10;"]
        self.assertEqual(first, expected)
        self.assert_each_after_a_status_poll(self.first, expected)
        # Not again while the frequency stays.
        start = self.mark()
        self.wait_polls(start, 60)
        self.assertEqual(actions(wire_frames(s, start)), [])
        self.assertIn("SF3000002;", actions(wire_frames(s)))
        self.assertEqual(actions(wire_frames(s)).count("SA2;"), 1)
        code, state = s.ctl("amp", "state")
        self.assertEqual((state_value(state, "antenna"), state_value(state, "attenuator"), state_value(state, "bypass"),
                          state_value(state, "filter")), ("2", "2", "0", "02"), state)

    def test_2_a_new_band_gets_its_commands_once(self):
        s = self.station
        start = self.mark()
        self.assertEqual(s.ctl("amp", "freq", "14200000")[0], 0)
        word = "MT1%08X;" % tune_word(TUNE_L, TUNE_C, TUNE_MODE)
        frames = s.wait_until(lambda: self.after_actions(start, "AT01;"), "the 20 m actions")
        expected = ["SF3000004;", thresholds(1), "SA3;", word, "AT01;"]
        self.assertEqual(actions(frames), expected)
        self.assert_each_after_a_status_poll(frames, expected)
        # The frequency poll that brought the change came first.
        texts = [f.text for f in frames]
        self.assertLess(texts.index("FM000014200000;"), texts.index("SF3000004;"))
        more = self.mark()
        self.wait_polls(more, 60)
        self.assertEqual(actions(wire_frames(s, more)), [])
        # The stored tune matches antenna 3's 175 ohm load.
        code, state = s.ctl("amp", "state")
        self.assertEqual(state_value(state, "tune"), word[3:11], state)
        self.assertLess(float(state_value(state, "load-swr")), 1.2, state)
        self.assertEqual(state_value(state, "antenna"), "3", state)

    def test_3_a_transmission_holds_the_actions_and_runs_the_log(self):
        s = self.station
        self.assertEqual(s.ctl("amp", "drive", "5")[0], 0)
        s.wait_for("var/log/hfamp.stderr", "REMOVE file LOG \n", timeout=30)
        start = self.mark()
        self.assertEqual(s.ctl("amp", "freq", "3600000")[0], 0)
        s.wait_until(lambda: any(f.text == "FM000003600000;" for f in wire_frames(s, start)), "the counter at 3.6 MHz")
        counted = self.mark()
        self.wait_polls(counted, 80)
        self.assertEqual(actions(wire_frames(s, start)), [], "nothing acted on while transmitting")
        # The log grows every five seconds while transmitting.
        s.wait_until(lambda: len(s.lines("opt/set/LOGtemp.txt")) >= 4, "four lines in the log", timeout=40)
        log = s.lines("opt/set/LOGtemp.txt")
        self.assertEqual(log[0], ";TX,Temp1,Temp2,FDD,SWR")
        stamps = []
        for line in log[1:4]:
            self.assertRegex(line, r"^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d , 1,\d\d\.\d,\d\d\.\d,\d+\.\dW,\d\.\d\d,\d+\.\dV,"
                                   r"\d\d\.\dA$")
            stamps.append(datetime.strptime(line[:19], "%Y-%m-%d %H:%M:%S"))
        for a, b in zip(stamps, stamps[1:]):
            self.assertTrue(4 <= (b - a).total_seconds() <= 7, (a, b))
        # Each save puts /opt/set back to read-only; one may be under way
        # now, so look once the last remount logged is the one back.
        def saves_done():
            mounts = [c for c in s.lines("var/log/commands.log") if c in (REMOUNT_RW, REMOUNT_RO)]
            return mounts[-1:] == [REMOUNT_RO] and s.read("var/bench/optset.state").strip() == "ro"
        s.wait_until(saves_done, "/opt/set read-only after the log's saves")

        # A look at the working screen while the carrier is on.
        snapshot = s.path("tmp/transmit.png")
        self.snapshot_shows_meters_and_status(snapshot)

        # Back in reception the 80 m row acts: bypassed, antenna 1, tuner bypassed.
        start = self.mark()
        self.assertEqual(s.ctl("amp", "drive", "0")[0], 0)
        frames = s.wait_until(lambda: self.after_actions(start, "AB1;"), "the 80 m actions")
        self.assertEqual(actions(frames), ["SF3000002;", thresholds(0), "SA1;", "MT100010000;", "AB1;"])
        code, state = s.ctl("amp", "state")
        self.assertEqual(state_value(state, "bypass"), "1", state)
        # The periodic log keeps its pace after the transmission.
        lines = len(s.lines("opt/set/LOGtemp.txt"))
        s.wait_until(lambda: len(s.lines("opt/set/LOGtemp.txt")) > lines, "one more line", timeout=20)
        self.assertIn(" , 0,", s.lines("opt/set/LOGtemp.txt")[-1])

    def snapshot_shows_meters_and_status(self, path):
        s = self.station
        self.assertEqual(s.snapshot(path), 0)
        width, height, rows = read_png_rgb(path)
        self.assertEqual((width, height), (800, 480))

        def white(x, y):
            return rows[y][3 * x:3 * x + 3] == b"\xff\xff\xff"

        def red(x, y):
            p = rows[y][3 * x:3 * x + 3]
            return p[0] > 200 and p[1] < 60 and p[2] < 60

        # The status line in white ends at x 780.
        lit = [x for y in range(0, 24) for x in range(400, 800) if white(x, y)]
        self.assertTrue(lit, "no status line")
        self.assertLessEqual(max(lit), 780)
        self.assertGreater(max(lit), 760)
        # The forward needle stands well up the scale with the carrier on:
        # red pixels right of the meter's centre line above its pivot.
        needle = [x for y in range(120, 240) for x in range(140, 400) if red(x, y)]
        self.assertTrue(needle and max(needle) > 215, "forward needle")


# Fan percentage: the temperature its step starts at.
CURVE = {0: 10.0, 70: 45.0, 80: 50.0, 100: 55.0}


class ThermalLoop(StationCase):
    """The simulated heat sink follows the room, the dissipation and the
    fan the controller commands; the controller's fan steps and sensor
    supervision act on what its status answers report."""

    @classmethod
    def setUpClass(cls):
        cls.station = Station(setup_txt="SaveScreenIdx: 4\n",
                              files={"opt/set/antenna.txt": "!Gen\n20m 14000000 14350000 1 1 1 0 0.0\n",
                                     "opt/set/ventola.txt": ";T C  fan %%\n%s" % "".join(
                                         "%.1f %d\n" % (t, p) for p, t in sorted(CURVE.items()))})
        s = cls.station
        s.wait_control()
        # A fast heat sink, so each step settles within seconds.
        s.ctl("amp", "thermal-tau", "2")
        # Cool enough for the first row: the amplifier fan is off.
        s.wait_for("var/log/hfamp.stderr", "--->1 VENTOLA: 0 (", timeout=90)
        # The band puts the amplifier in line: the bias now warms it.
        s.wait_until(lambda: state_value(s.ctl("amp", "state")[1], "bypass") == "0", "the amplifier in line")

    def err(self):
        return self.station.read("var/log/hfamp.stderr")

    def fan_steps(self):
        return [(int(p), float(t)) for p, t in re.findall(r"--->1 VENTOLA: (\d+) \(([\d.]+)°C\)\n", self.err())]

    def model_pa(self):
        return float(state_value(self.station.ctl("amp", "state")[1], "pa"))

    def settle(self, low, high):
        """Waits until the model's PA temperature has stayed within low..high for two seconds."""
        s = self.station
        since = [None]

        def inside():
            pa = self.model_pa()
            if not low <= pa <= high:
                since[0] = None
                return False
            since[0] = since[0] or time.monotonic()
            return time.monotonic() - since[0] >= 2.0

        s.wait_until(inside, "PA temperature within %.1f..%.1f" % (low, high), timeout=60)

    def wire_since(self, start):
        return [f.text for f in sent(wire_frames(self.station, start))]

    def test_1_the_cpu_fan_follows_the_boards_temperature_while_the_amplifier_fan_is_off(self):
        s = self.station
        start = len(s.lines("var/log/amp-wire.log"))
        self.assertEqual(s.ctl("board", "cpu", "81", "60")[0], 0)
        s.wait_for("var/log/hfamp.stderr", "--->2 VENTOLA CPU: 70 (81.00°C)\n", timeout=30)
        s.wait_until(lambda: "FN1070;" in self.wire_since(start), "FN1070 on the wire")
        # Cooler, within the hysteresis: it stays on; the graphics processor counts too.
        start = len(s.lines("var/log/amp-wire.log"))
        reads = s.read("var/log/commands.log").count("my_temp")
        self.assertEqual(s.ctl("board", "cpu", "70", "79.5")[0], 0)
        s.wait_until(lambda: s.read("var/log/commands.log").count("my_temp") >= reads + 2 and
                     self.status_answers(start) > 60, "the new temperatures read")
        self.assertNotIn("--->2 VENTOLA CPU: 0", self.err())
        self.assertEqual(s.ctl("board", "cpu", "70", "78.9")[0], 0)
        s.wait_for("var/log/hfamp.stderr", "--->2 VENTOLA CPU: 0 (78.90°C)\n", timeout=30)
        s.wait_until(lambda: "FN1000;" in self.wire_since(start), "FN1000 on the wire")
        self.assertEqual([t for t in self.wire_since(start) if t.startswith("FN")], ["FN1000;"])
        for bad in (["board", "cpu", "x", "1"], ["board", "gpu", "1", "2"], ["board", "cpu", "1"]):
            self.assertEqual(s.ctl(*bad)[0], 1, bad)

    def status_answers(self, start):
        return sum(1 for f in wire_frames(self.station, start) if f.direction == "<-" and f.text.startswith("ST"))

    def test_2_heating_and_cooling(self):
        s = self.station
        curve = CURVE

        # Up a step at a time (the room is raised so that the fan of each
        # step holds the amplifier below the next): 70 % at 45 degrees,
        # 80 % once the hotter sensor reaches 50.
        s.ctl("amp", "ambient", "38")
        s.wait_until(lambda: self.fan_steps()[-1][0] == 70, "fan 70 %")
        s.ctl("amp", "ambient", "45")
        s.wait_until(lambda: self.fan_steps()[-1][0] == 80, "fan 80 %")
        # Back into the hysteresis band: the fan stays.
        s.ctl("amp", "ambient", "43.6")
        self.settle(49.2, 49.8)
        steps = len(self.fan_steps())
        self.assertEqual(self.fan_steps()[-1][0], 80)
        # A degree below the step: 70 % again.
        s.ctl("amp", "ambient", "42.5")
        s.wait_until(lambda: self.fan_steps()[-1][0] == 70, "fan 70 %")
        self.assertEqual(len(self.fan_steps()), steps + 1)
        code, state = s.ctl("amp", "state")
        self.assertEqual(state_value(state, "fan"), "70", state)

        # Near the limit: the warning (MaxTemperature 70, Isteresi1 3).
        s.ctl("amp", "ambient", "63.5")
        s.wait_for("var/log/hfamp.stderr", "!!!! WARNING: Quasi in Temperatura!! (2)\n", timeout=60)
        self.assertIn("err:23\n", self.err())
        self.assertNotIn("TEMP ALLARM", self.err())
        code, state = s.ctl("amp", "state")
        self.assertEqual(state_value(state, "fan"), "100", state)

        # Over it: the alarm, protection on, bypass off.
        start = len(s.lines("var/log/amp-wire.log"))
        s.ctl("amp", "ambient", "72")
        s.wait_for("var/log/hfamp.stderr", "!!!!  TEMP ALLARM: ", timeout=60)
        self.assertRegex(self.err(), r"!!!!  TEMP ALLARM: 7\d\.\d\d \(2\)\n")
        s.wait_until(lambda: "AB0;" in [f.text for f in sent(wire_frames(s, start))], "AB0 on the wire")
        out = [f.text for f in sent(wire_frames(s, start)) if f.text != "ST;" and f.text != "FM;"]
        self.assertEqual(out[:3], ["MP1;", "AT11;", "AB0;"])
        code, state = s.ctl("amp", "state")
        self.assertEqual((state_value(state, "protect"), state_value(state, "bypass")), ("1", "0"), state)

        # Cooled down: the alarm goes, the amplifier is bypassed and the latched error stays.
        start = len(s.lines("var/log/amp-wire.log"))
        s.ctl("amp", "ambient", "25")
        s.wait_for("var/log/hfamp.stderr", "!!!! END TEMPERATURE ERROR (2)\n", timeout=60)
        s.wait_until(lambda: "AB1;" in [f.text for f in sent(wire_frames(s, start))], "AB1 on the wire")
        err = self.err()
        end = err.index("!!!! END TEMPERATURE ERROR (2)\n")
        self.assertRegex(err[:end + 200], r"Del ERROR: N: \d+ err:2\n")
        self.assertRegex(err[end - 200:], r"Add: N: \d+ err:0\n")
        s.wait_until(lambda: state_value(s.ctl("amp", "state")[1], "bypass") == "1", "the amplifier bypassed")

        # Every fan command kept the rule: up as soon as a hotter step is
        # reached, down only a degree below the step it was set for (the
        # trace rounds the temperature to hundredths).
        s.wait_until(lambda: self.fan_steps()[-1][0] == 0, "the fan off again", timeout=60)
        steps = self.fan_steps()
        ups = downs = 0
        for (before, _), (after, t) in zip(steps, steps[1:]):
            if after > before:
                ups += 1
                self.assertGreaterEqual(t, curve[after] - 0.005, steps)
            else:
                downs += 1
                self.assertLessEqual(t, curve[before] - 1 + 0.005, steps)
        self.assertGreaterEqual(ups, 4)
        self.assertGreaterEqual(downs, 4)


if __name__ == "__main__":
    unittest.main()
