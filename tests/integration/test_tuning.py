"""Automatic tuning on the bench, started the way an operator does: the
working screen's TUNE key opens the tuner screen, whose "TUNE" key runs the
complete procedure and "TUNE F" the fine one, with a tuning carrier keyed at
the amplifier's input (work mode 0). Antenna 1..3 hang on the bench's 40 m
dipole model, mismatched on 20 m; the tune must bring it below SWR 1.5 and
store the word in the tune memory of the frequency's slot, the antenna and
the bank. The keys are the bench's front-panel buttons (ctl ROOT button
press N)."""

import re
import unittest

from benchlib import Station, StationCase, wire_frames

SETUP = "AutoTuneMode: 1\n"
# Bank 0 for a generic transceiver (work mode 0: the operator keys the
# carrier); on 20 m the amplifier in line on antenna 1 with the tuner in
# line and no attenuator.
BANDS = "!Gen\n20m 14000000 14350000 1 1 0 0 0.0\n"
FREQ = 14200000
SLOT = 3130  # of 14.2 MHz

CAPACITOR_BITS = [15, 2, 4, 6, 14, 12, 10, 8, 20]
INDUCTOR_BITS = [1, 3, 5, 7, 13, 11, 9, 19, 21]


def state_value(answer, key):
    m = re.search(r"\b%s (\S+)" % key, answer)
    return m.group(1) if m else None


def decode(word):
    """(mode, L, C) of a tune word."""
    c = sum(1 << i for i, b in enumerate(CAPACITOR_BITS) if word & (1 << b))
    l = sum(1 << i for i, b in enumerate(INDUCTOR_BITS) if word & (1 << b))
    modes = word & 0x00850000
    mode = {0x00800000: 1, 0x00040000: 2, 0x00010000: 3}.get(modes, 0)
    return mode, l, c


class Tuning(StationCase):
    @classmethod
    def setUpClass(cls):
        cls.station = Station(setup_txt=SETUP, files={"opt/set/antenna.txt": BANDS})
        s = cls.station
        s.wait_control()
        for antenna in (1, 2, 3):
            assert s.ctl("amp", "antenna-model", antenna, "dipole")[0] == 0
        # Past the splash, the link polls the counter; a new band gets its actions.
        s.wait_for("var/log/amp-wire.log", "FM;", timeout=90)
        assert s.ctl("amp", "freq", FREQ)[0] == 0
        s.wait_for("var/log/amp-wire.log", "FM000014200000;", timeout=60)
        start = len(wire_frames(s))
        # A few polls more: the supervisor has followed the frequency.
        s.wait_until(lambda: sum(f.text == "ST;" for f in wire_frames(s, start)) >= 20, "the polls after 14.2 MHz")
        code, answer = s.ctl("button", "press", 4)
        cls.buttons = code == 0
        cls.buttons_answer = answer

    def setUp(self):
        if not self.buttons:
            self.skipTest("the bench has no front-panel buttons yet (ctl button press): " + self.buttons_answer)

    def press(self, n):
        code, answer = self.station.ctl("button", "press", n)
        self.assertEqual(code, 0, answer)

    def state(self):
        code, answer = self.station.ctl("amp", "state")
        self.assertEqual(code, 0, answer)
        return answer

    def tune_with(self, key, started_text):
        """Keys the carrier, presses a key of the tuner screen, waits for the end."""
        s = self.station
        self.assertEqual(s.ctl("amp", "drive", "0.5")[0], 0)
        before = s.read("var/log/hfamp.stderr").count("------- Esc AutoTune")
        started = s.read("var/log/hfamp.stderr").count(started_text)
        self.press(key)
        s.wait_until(lambda: s.read("var/log/hfamp.stderr").count(started_text) > started, "the tune's start",
                     timeout=30)
        s.wait_until(lambda: s.read("var/log/hfamp.stderr").count("------- Esc AutoTune") > before,
                     "the end of the tune", timeout=240)
        # The word of the end goes out after the last step.
        state = s.wait_until(lambda: self.settled(), "the tuner on the stored word", timeout=30)
        self.assertEqual(s.ctl("amp", "drive", "0")[0], 0)
        return state

    def settled(self):
        state = self.state()
        word = int(state_value(state, "tune"), 16)
        mode, l, c = decode(word)
        line = "%d %d 1 %d %d %d" % (SLOT, FREQ, mode, l, c)
        return state if line in self.atu_file(state) else None

    def atu_file(self, state):
        # Bank 0 keeps its tables in atu_ant<A>.txt.
        return self.station.read("opt/set/atu_ant%s.txt" % state_value(state, "antenna"))

    def test_1_complete_tune_brings_the_dipole_below_1_5_and_stores_it(self):
        state = self.state()
        self.assertGreater(float(state_value(state, "load-swr")), 3.0, state)
        # The working screen's TUNE key has opened the tuner screen; its "TUNE" key is button 3.
        state = self.tune_with(3, "TUNE COMPLETE------------ TIPO: 0")
        self.assertLess(float(state_value(state, "load-swr")), 1.5, state)
        err = self.station.read("var/log/hfamp.stderr")
        self.assertIn("----> A\n", err)
        self.assertIn("----> B\n", err)
        self.assertIn("--------------> Save Tune To File idx %d (idx:%d)\n" % (FREQ, SLOT), err)
        self.assertNotIn("ERRORE MAX TUNE", err)
        # The search went out as tune words, one per status answer, in both networks.
        words = [f.text for f in wire_frames(self.station) if f.direction == "->" and f.text.startswith("MT1")]
        modes = {decode(int(w[3:11], 16))[0] for w in words}
        self.assertTrue({1, 2} <= modes, modes)

    def test_2_fine_tune_from_there_keeps_it_below_1_5(self):
        state = self.tune_with(2, "TUNE FINE------------")
        self.assertLess(float(state_value(state, "load-swr")), 1.5, state)

    def test_3_a_tune_key_during_a_tune_stops_it_without_storing(self):
        s = self.station
        self.assertEqual(s.ctl("amp", "drive", "0.5")[0], 0)
        err = s.read("var/log/hfamp.stderr")
        saves, second_networks = err.count("Save Tune To File"), err.count("----> B\n")
        self.press(3)
        s.wait_until(lambda: s.read("var/log/hfamp.stderr").count("----> B\n") > second_networks,
                     "the coarse search in the second network", timeout=60)
        self.press(3)
        s.wait_for("var/log/hfamp.stderr", "esc tune TUNEMENU\n", timeout=30)
        s.wait_until(lambda: "------- Esc AutoTune" in s.read("var/log/hfamp.stderr").split("esc tune TUNEMENU\n")[-1],
                     "the end of the stopped tune", timeout=30)
        self.assertEqual(s.read("var/log/hfamp.stderr").count("Save Tune To File"), saves)
        self.assertEqual(s.ctl("amp", "drive", "0")[0], 0)


if __name__ == "__main__":
    unittest.main()
