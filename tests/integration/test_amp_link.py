"""The amplifier link against the bench's simulated controller: the start-up
burst on the wire, the poll cycle, info.txt, the bench's controls, and the
link under injected faults (silence, corrupted CRCs, refusals, fault bits)."""

import re
import time
import unittest

from benchlib import Station, StationCase, crc8_maxim, wire_frames

BURST = ["VSM;", "ER0000;", "ER0001;", "ER0002;", "ER0003;", "MP0;", "TS4095409515003700;", "FN1100;", "AN0;",
         "SA1;", "FS00001;", "MT100000000;", "PS0001100000000000;", "GM00020100;", "GS;", "CPFFFF;", "MR0;",
         "CM1.000000000;"]


def sent(frames):
    return [f for f in frames if f.direction == "->"]


class AmpLink(StationCase):
    @classmethod
    def setUpClass(cls):
        cls.station = Station()
        # The burst is through once the frequency polls begin.
        cls.station.wait_until(lambda: sum(f.text == "FM;" for f in wire_frames(cls.station)) >= 5,
                               "the link reaches its steady poll", timeout=90)
        cls.startup = wire_frames(cls.station)

    def err_count(self, text):
        return self.station.read("var/log/hfamp.stderr").count(text)

    def mark(self):
        return len(self.station.lines("var/log/amp-wire.log"))

    # The start-up.

    def test_burst_goes_out_in_order_one_command_after_each_status_poll(self):
        out = [f.text for f in sent(self.startup)]
        self.assertEqual(out[0], "ST;", "the link begins with a status poll")
        expected = []
        for command in BURST:
            expected += ["ST;", command]
        # The bank load at start-up sets the work mode, which sends the
        # controller's general settings once they have been read.
        expected += ["ST;", "GS0000000000;"]
        self.assertEqual(out[:len(expected)], expected)
        # Then the steady alternation of status and frequency polls.
        steady = out[len(expected):]
        self.assertGreaterEqual(len(steady), 10)
        self.assertEqual(steady[:10], ["ST;", "FM;"] * 5)

    def test_every_exchange_is_one_command_and_one_answer(self):
        frames = self.startup
        for ask, answer in zip(frames[0::2], frames[1::2]):
            self.assertEqual(ask.direction, "->", ask)
            self.assertEqual(answer.direction, "<-", answer)
            self.assertEqual(answer.text[:2], ask.text[:2], (ask, answer))
            # Lower-case CRC digits out, upper-case back, each over its text.
            self.assertEqual(ask.frame[:2], "%02x" % crc8_maxim(ask.text), ask)
            self.assertEqual(answer.frame[:2], "%02X" % crc8_maxim(answer.text), answer)
        self.assertEqual(self.startup[0].frame, "4dST;")
        self.assertIn("6cFM;", [f.frame for f in self.startup])

    def test_info_txt_is_written_from_the_identity_pages(self):
        info = self.station.wait_for("opt/set/info.txt", "MAXPOWER")
        self.assertEqual(info, "SW ver. 01.026\nFW ver. 1.2.3.4\nHW ver. HW 2.1\nSerial Number: SIM-000042 \n"
                               "Company: hfamp bench\nTYPE: EU\nMAXPOWER: 60W\n")
        err = self.station.read("var/log/hfamp.stderr")
        self.assertLess(err.index("EE2: 30 30 BENCH0"), err.index("EE3: 1.000000000"))
        self.assertEqual(self.station.read("var/bench/optset.state").strip(), "ro")

    # The bench's controls reach the controller and come back as telemetry.

    def test_controls_change_what_the_controller_reports(self):
        s = self.station
        self.assertEqual(s.ctl("amp", "freq", "7100000")[0], 0)
        s.wait_until(lambda: any(f.text == "FM000007100000;" for f in wire_frames(s, self.mark() - 40)),
                     "the counter reports 7.1 MHz")
        self.assertEqual(s.ctl("amp", "temp", "60", "70")[0], 0)
        code, state = s.ctl("amp", "state")
        self.assertEqual(code, 0)
        self.assertIn("pa 60.0 sink 70.0", state)
        # The burst's fan command reached the controller (the fan control
        # takes over once the splash is over).
        self.assertIn("<- CCFN1100;", [f.direction + " " + f.frame for f in self.startup])
        status = s.wait_until(lambda: [f for f in wire_frames(s, self.mark() - 20) if f.text.startswith("ST")
                                       and f.direction == "<-" and f.text[20:28] != "20482048"],
                              "the forced temperatures in the status answer")
        # 60 and 70 degrees on the 10 kOhm divider: fewer counts than 25 degrees.
        self.assertLess(int(status[-1].text[20:24]), 2048)
        self.assertLess(int(status[-1].text[24:28]), int(status[-1].text[20:24]))
        self.assertEqual(s.ctl("amp", "temp", "auto")[0], 0)
        self.assertEqual(s.ctl("amp", "drive", "5")[0], 0)
        s.wait_until(lambda: [f for f in wire_frames(s, self.mark() - 20)
                              if f.direction == "<-" and f.text.startswith("ST") and f.text[3] == "9"],
                     "the carrier (and the bypass) in status byte 1")
        self.assertEqual(s.ctl("amp", "drive", "0")[0], 0)
        self.assertEqual(s.ctl("amp", "antenna-swr", "2", "2.5")[0], 0)
        for bad in (["amp", "drive", "-1"], ["amp", "antenna-swr", "4", "2"], ["amp", "antenna-swr", "1", "0.5"],
                    ["amp", "freq", "x"], ["amp", "fault", "crc", "2"], ["amp", "fault", "bits", "1FF"],
                    ["amp", "bogus"]):
            code, answer = s.ctl(*bad)
            self.assertEqual(code, 1, bad)
            self.assertTrue(answer.startswith("error"), answer)

    # Faults.

    def test_fault_silence_resends_and_gives_up_after_four_sends(self):
        s = self.station
        # Three seconds: two time-outs, the command goes through on its third send.
        start = self.mark()
        self.assertEqual(s.ctl("amp", "fault", "silence", "3")[0], 0)
        frames = s.wait_until(lambda: self.resumed(start), "polling after a 3 s silence", timeout=30)
        silent = [f for f in frames if f.note == "(silent)"]
        self.assertGreaterEqual(len(silent), 2)
        self.assertEqual(len({f.text for f in silent}), 1, "the same command again")
        self.assertEqual(self.err_count("STOP RETRAY!!"), 0)

        # Eight seconds: four sends of the command in flight, error 4 once,
        # then the status poll again.
        start = self.mark()
        self.assertEqual(s.ctl("amp", "fault", "silence", "8")[0], 0)
        frames = s.wait_until(lambda: self.resumed(start), "polling after an 8 s silence", timeout=40)
        silent = [f for f in sent(frames) if f.note == "(silent)"]
        first = silent[0].text
        self.assertEqual([f.text for f in silent[:4]], [first] * 4, silent)
        self.assertEqual(silent[4].text, "ST;", "the link gives the command up and polls the status")
        err = s.read("var/log/hfamp.stderr")
        self.assertEqual(len(re.findall(r"Add: N: \d+ err:4\n", err)), 1)
        self.assertEqual(err.count("---------------------------------------STOP RETRAY!! %s (" % first[:2]), 1)
        self.assertEqual(err.count("STOP RETRAY!!"), 1)

    def resumed(self, start):
        """The frames from start on, once an answered status poll follows a silent frame."""
        frames = wire_frames(self.station, start)
        seen_silent = False
        for f in frames:
            if f.note == "(silent)":
                seen_silent = True
            elif seen_silent and f.direction == "<-" and f.text.startswith("ST") and f.note == "":
                return frames
        return None

    def test_corrupted_crcs_for_a_minute_are_each_caught(self):
        s = self.station
        start = self.mark()
        errors_before = self.err_count("**** CHK ERROR!!")
        self.assertEqual(s.ctl("amp", "fault", "crc", "0.05")[0], 0)
        time.sleep(60)
        self.assertEqual(s.ctl("amp", "fault", "crc", "0")[0], 0)
        end = self.mark()
        s.wait_until(lambda: self.mark() > end + 10, "polling after the corruption")
        frames = wire_frames(s, start)[:end - start]
        corrupted = [f for f in frames if f.note == "(crc corrupted)"]
        answered = [f for f in frames if f.direction == "<-"]
        self.assertGreater(len(answered), 1000, "the link kept polling")
        self.assertGreater(len(corrupted), 20)
        # Every corrupted answer was caught by the check, nothing else was.
        self.assertEqual(self.err_count("**** CHK ERROR!!") - errors_before, len(corrupted))
        # A corrupted answer counts as none: the link sends the command again.
        for i, f in enumerate(frames[:-1]):
            if f.note == "(crc corrupted)" and i > 0:
                self.assertEqual(frames[i - 1].direction, "->", frames[i - 2:i + 2])
                self.assertEqual(frames[i + 1].text, frames[i - 1].text, frames[i - 2:i + 2])
        self.assertIsNone(s.proc.poll(), "the bench and hfamp still run")
        self.assertEqual(s.sanitizer_reports(), [])

    def test_refusals_are_retried(self):
        s = self.station
        start = self.mark()
        retries = self.err_count("ERROR LINEAR: RETRAY")
        self.assertEqual(s.ctl("amp", "fault", "refuse", "2")[0], 0)
        frames = s.wait_until(lambda: (lambda fr: fr if sum(f.note == "(refused)" for f in fr) == 2 and
                                       len(fr) > [i for i, f in enumerate(fr) if f.note == "(refused)"][-1] + 4
                                       else None)(wire_frames(s, start)), "two refusals and polling after")
        refused = [i for i, f in enumerate(frames) if f.note == "(refused)"]
        # The refused command goes out again.
        self.assertEqual(frames[refused[0] - 1].text, frames[refused[0] + 1].text)
        self.assertEqual(self.err_count("ERROR LINEAR: RETRAY") - retries, 2)
        self.assertGreaterEqual(self.err_count("---------------------------------------CMD Errato:"), 2)

    def test_status_faults_reach_the_error_list(self):
        s = self.station
        for verb, code, extra in ((["fault", "bits", "02"], 15, None), (["fault", "swr"], 1, None),
                                  (["fault", "bits", "40"], 19, None), (["fault", "reset"], 16,
                                                                        "Add Err RESET MICRO\n")):
            self.assertEqual(s.ctl("amp", *verb)[0], 0)
            s.wait_for("var/log/hfamp.stderr", "err:%d\n" % code, timeout=30)
            if extra:
                s.wait_for("var/log/hfamp.stderr", extra, timeout=30)
            s.ctl("amp", "fault", "clear")
        err = s.read("var/log/hfamp.stderr")
        self.assertRegex(err, r"Add: N: \d+ err:15\n -->set protezione 0x\d\n")


if __name__ == "__main__":
    unittest.main()
