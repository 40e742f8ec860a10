"""Automatic tuning on the bench, started the way an operator does: the
working screen's TUNE key opens the tuner screen, whose "TUNE" key runs the
complete procedure and "TUNE F" the fine one, with a tuning carrier keyed at
the amplifier's input (work mode 0). Antenna 1..3 hang on the bench's 40 m
dipole model, mismatched on 20 m; the tune must bring it below SWR 1.5 and
store the word in the tune memory of the frequency's slot, the antenna and
the bank. The keys are the bench's front-panel buttons (ctl ROOT button
press N)."""

import asyncio
import json
import re
import threading
import unittest

from benchlib import Station, StationCase, free_port, remote_session, wire_frames

PASS = "Tuning42"
# The SWR protection's trip entering the error list.
SWR_ADDED = re.compile(r"Add: N: \d+ err:1\n")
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


class ConsoleWatch:
    """A standard client (a console) logged in beside the test, keeping every
    text frame the station tells it, as (key, value) in order."""

    def __init__(self, port):
        self.frames = []
        self.stop = threading.Event()
        self.thread = threading.Thread(target=remote_session, args=(port, PASS, self.body), daemon=True)
        self.thread.start()

    async def body(self, ws):
        while not self.stop.is_set():
            try:
                m = await asyncio.wait_for(ws.recv(), 0.2)
            except asyncio.TimeoutError:
                continue
            if isinstance(m, str):
                self.frames.extend(json.loads(m).items())

    def of(self, key):
        return [v for k, v in list(self.frames) if k == key]

    def close(self):
        self.stop.set()
        self.thread.join(15)


class Tuning(StationCase):
    @classmethod
    def setUpClass(cls):
        cls.port = free_port()
        cls.station = Station(setup_txt=SETUP + "WebSocket: 1\nTcpPort: %d\nPassphrase: %s\n" % (cls.port, PASS),
                              files={"opt/set/antenna.txt": BANDS})
        s = cls.station
        s.wait_control()
        for antenna in (1, 2, 3):
            assert s.ctl("amp", "antenna-model", antenna, "dipole")[0] == 0
        # Past the splash, the link polls the counter; a new band gets its actions.
        s.wait_for("var/log/amp-wire.log", "FM;", timeout=90)
        assert s.ctl("amp", "freq", FREQ)[0] == 0
        # The band's actions: the amplifier in line, the default word (no memory yet).
        s.wait_until(lambda: re.search(r"\bbypass 0 .*\btune 00800000\b", s.ctl("amp", "state")[1]),
                     "the 20 m actions", timeout=90)
        code, answer = s.ctl("button", "press", 4)
        cls.buttons = code == 0
        cls.buttons_answer = answer

    def require_buttons(self):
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

    def test_0_the_bench_antenna_follows_the_frequency_and_reports_quantised_swr(self):
        s = self.station
        for bad in (["antenna-model", "4", "dipole"], ["antenna-model", "1", "yagi"], ["antenna-model", "1"]):
            self.assertEqual(s.ctl("amp", *bad)[0], 1, bad)
        # Without drive there is no forward power, and no SWR.
        state = self.state()
        self.assertEqual((state_value(state, "raw-fwd"), state_value(state, "swr")), ("0", "0.00"), state)
        self.assertEqual(state_value(state, "model"), "dipole", state)
        self.assertGreater(float(state_value(state, "load-swr")), 5.0, state)
        # The 40 m dipole is near resonance on 40 m (through its feed line).
        self.assertEqual(s.ctl("amp", "freq", 7100000)[0], 0)
        self.assertLess(float(state_value(self.state(), "load-swr")), 1.5)
        self.assertEqual(s.ctl("amp", "freq", FREQ)[0], 0)
        # With a carrier the SWR is what the raw readings give, not the true one.
        self.assertEqual(s.ctl("amp", "drive", "0.5")[0], 0)
        state = self.state()
        fwd, refl = int(state_value(state, "raw-fwd")), int(state_value(state, "raw-refl"))
        self.assertGreater(fwd, 0, state)
        self.assertAlmostEqual(float(state_value(state, "swr")), reading_swr(fwd, refl), delta=0.006, msg=state)
        self.assertNotEqual(state_value(state, "swr"), state_value(state, "load-swr"), state)
        self.assertEqual(s.ctl("amp", "drive", "0")[0], 0)

    def test_1_complete_tune_brings_the_dipole_below_1_5_and_stores_it(self):
        self.require_buttons()
        state = self.state()
        self.assertGreater(float(state_value(state, "load-swr")), 3.0, state)
        # A console watches the tune.
        s = self.station
        s.wait_for("var/log/syslog.log", "Listening on port %d" % self.port, timeout=60)
        watch = ConsoleWatch(self.port)
        try:
            s.wait_until(lambda: watch.of("tune"), "the console's first tune frame", timeout=30)
            trips_before = len(SWR_ADDED.findall(s.read("var/log/hfamp.stderr")))
            # The working screen's TUNE key has opened the tuner screen; its "TUNE" key is button 3.
            state = self.tune_with(3, "TUNE COMPLETE------------ TIPO: 0")
            s.wait_until(lambda: watch.of("tune")[-1].get("ended"), "the console told of the end", timeout=30)
        finally:
            watch.close()
        trips = len(SWR_ADDED.findall(s.read("var/log/hfamp.stderr"))) - trips_before
        self.check_console_saw_the_tune(watch, trips)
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

    def check_console_saw_the_tune(self, watch, trips):
        """The console's tune row named the search and kept its result; its
        error list showed the tune's trips as one steady item."""
        tune = watch.of("tune")
        running = [t for t in tune if t["running"]]
        self.assertTrue(running, tune[:5])
        self.assertEqual({t["search"] for t in running}, {"Complete"})
        samples = [t["samples"] for t in running]
        self.assertEqual(samples, sorted(samples))
        end = tune[-1]
        self.assertEqual((end["running"], end["search"], end["ended"]), (False, "Complete", "done"), end)
        self.assertLess(float(end["best"]), 1.5, end)
        self.assertGreaterEqual(end["samples"], samples[-1])
        self.assertGreater(end["seconds"], 0)
        self.assertEqual(end["trips"], trips, end)
        # Each trip of the search was the SWR error added (and removed) once:
        # the console saw it come at most once, as the tune's, and go at the end.
        self.assertGreater(trips, 3)
        shown = [[e for e in errors if e["code"] == 1] for errors in watch.of("errors")]
        present = [bool(e) for e in shown]
        self.assertLessEqual(sum(1 for a, b in zip(present, present[1:]) if a != b), 2, present)
        for e in (x for items in shown for x in items):
            self.assertEqual((e["lines"], e["tune"]), (["HI SWR", "error"], True), e)

    def test_2_fine_tune_from_there_keeps_it_below_1_5(self):
        self.require_buttons()
        state = self.tune_with(2, "TUNE FINE------------")
        self.assertLess(float(state_value(state, "load-swr")), 1.5, state)

    def test_3_a_tune_key_during_a_tune_stops_it_without_storing(self):
        self.require_buttons()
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
        # The tuner is back on the setting in use before the tune (the stored
        # word of the fine tune before), not on the last word tried.
        word = int(s.read("var/log/hfamp.stderr").split("------- tune stopped: back to T ")[-1][:8], 16)
        s.wait_until(lambda: int(state_value(self.state(), "tune"), 16) == word, "the word before the tune",
                     timeout=30)
        self.assertEqual(word, decode_line(self.atu_file(self.state()))[0])
        self.assertEqual(s.ctl("amp", "drive", "0")[0], 0)

    def test_4_the_model_search_from_the_keys_then_a_second_tune_ends_at_once(self):
        """Tune Search: Model from the parameter menu, a tune with it on a
        noisy bridge, then a second one on the slot it stored: the stored
        setting reads as stored, twice, and the tune ends there."""
        self.require_buttons()
        s = self.station
        self.assertEqual(s.ctl("amp", "noise", "0.02")[0], 0)
        # BACK to the working screen, SET, up from page 1 to the last page
        # ("Tune Search"), edit, Complete -> Wide -> Model, ENTER, BACK, TUNE.
        for key in (1, 5, 3, 6, 5, 5, 6):
            self.press(key)
        s.wait_until(lambda: s.read("opt/set/tune_search.txt") == "model\n", "the choice saved", timeout=30)
        for key in (1, 4):
            self.press(key)
        state = self.tune_with(3, "TUNE MODEL------------")
        self.assertLess(float(state_value(state, "load-swr")), 1.5, state)
        err = s.read("var/log/hfamp.stderr")
        tune = err[err.rfind("TUNE MODEL---"):]
        self.assertIn("END MODEL SEARCH", tune)
        # Stored with the SWR it read, in hundredths after the six columns.
        mode, l, c, swr = decode_line(self.atu_file(state))[1:]
        self.assertIsNotNone(swr, self.atu_file(state))
        self.assertAlmostEqual(swr / 100.0, float(state_value(state, "load-swr")), delta=0.1)
        state = self.tune_with(3, "TUNE MODEL------------")
        err = s.read("var/log/hfamp.stderr")
        tune = err[err.rfind("TUNE MODEL---"):]
        self.assertIn("----> M memory as stored: SWR", tune)
        self.assertEqual(len(re.findall(r"\d+-70\d\) Err", tune)), 2, tune)
        self.assertEqual(decode(int(state_value(state, "tune"), 16)), (mode, l, c))
        self.assertEqual(s.ctl("amp", "bridge", "ideal")[0], 0)


    def test_9_full_drive_into_the_mismatch_trips_the_protection(self):
        s = self.station
        antenna = state_value(self.state(), "antenna")
        self.assertEqual(s.ctl("amp", "antenna-load", antenna, 10, 300)[0], 0)
        start = len(wire_frames(s))
        self.assertEqual(s.ctl("amp", "drive", "5")[0], 0)
        # Status byte 1, bit 1 of a status answer: the SWR protection tripped.
        s.wait_until(lambda: any(f.direction == "<-" and f.text.startswith("ST") and int(f.text[3], 16) & 0x02
                                 for f in wire_frames(s, start)), "the SWR trip", timeout=30)
        self.assertEqual(s.ctl("amp", "drive", "0")[0], 0)


def decode_line(atu_text):
    """(word, mode, L, C, SWR in hundredths or None) of the slot's line in a tune memory file."""
    for line in atu_text.splitlines():
        f = line.split()
        if len(f) >= 6 and int(f[0]) == SLOT:
            mode, l, c = int(f[3]), int(f[4]), int(f[5])
            word = (0x00800000 if mode == 1 else 0x00040000 if mode == 2 else 0x00010000)
            word |= sum(1 << b for i, b in enumerate(CAPACITOR_BITS) if c & (1 << i))
            word |= sum(1 << b for i, b in enumerate(INDUCTOR_BITS) if l & (1 << i))
            return word, mode, l, c, int(f[6]) if len(f) > 6 else None
    return None


def meter_watts(k, offset, counts):
    return k * (offset + counts) ** 2 if counts >= offset else 4 * k * offset * counts


def reading_swr(raw_fwd, raw_refl):
    """The SWR a controller computes from the raw readings (bench calibration)."""
    fwd = meter_watts(5.15657894e-06, 140, raw_fwd)
    refl = max(0.0, meter_watts(3.32627542e-06, 100, raw_refl) - 0.007 * fwd)
    if fwd <= 0.3:
        return 100.0 if refl > 0.5 else 0.0
    if fwd < refl:
        return 100.0
    rho = (refl / fwd) ** 0.5
    return 100.0 if rho >= 1 else min(100.0, (1 + rho) / (1 - rho))


if __name__ == "__main__":
    unittest.main()
