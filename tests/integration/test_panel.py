"""The front panel operated only through its six buttons on the bench:
the menu pages, settings edited and saved, the band table and the bank
utilities, the filter screen, the status page, manual tuning on the wire,
factory default; and, on a second station, the power-off hold that ends
with the Tiny cutting the power."""

import os
import re
import threading
import unittest

from benchlib import Station, StationCase, read_png_rgb, wire_frames
from test_remote import RawClient, free_port, legacy_request

SETUP = "SaveScreenIdx: 4\nAutoTuneMode: 1\n"
# The menu's pages; the last, "Tune Search", chooses the search of the TUNE key.
PAGES = 34
TUNE_SEARCH_PAGE = 33
STICK_FILTERS = "1800000\t\t2000000\t\t1 \n3500000\t\t4000000\t\t0 \n7000000\t\t7300000\t\t1 \n"

CAPACITOR_BITS = [15, 2, 4, 6, 14, 12, 10, 8, 20]
INDUCTOR_BITS = [1, 3, 5, 7, 13, 11, 9, 19, 21]


def decode_lc(word):
    l = sum(1 << i for i, b in enumerate(INDUCTOR_BITS) if word & (1 << b))
    c = sum(1 << i for i, b in enumerate(CAPACITOR_BITS) if word & (1 << b))
    return l, c


def region(path, x0, y0, x1, y1):
    """The pixels of a rectangle of a snapshot, as bytes."""
    _, _, rows = read_png_rgb(path)
    return b"".join(rows[y][x0 * 3:(x1 + 1) * 3] for y in range(y0, y1 + 1))


def has_colour(pixels, rgb, tolerance=40):
    for i in range(0, len(pixels), 3):
        if all(abs(pixels[i + k] - rgb[k]) <= tolerance for k in range(3)):
            return True
    return False


class PanelCase(StationCase):
    # The menu keeps its page between visits.
    page = 0

    @classmethod
    def menu_to(cls, page):
        """From the main screen into the menu, on to page (by the shorter way)."""
        cls.press(5)
        down = (page - cls.page) % PAGES
        if down <= PAGES // 2:
            cls.press(4, down)
        else:
            cls.press(3, PAGES - down)
        cls.page = page
    @classmethod
    def press(cls, button, times=1):
        for _ in range(times):
            code, answer = cls.station.ctl("button", "press", button)
            if code != 0:
                raise AssertionError("press %s: %s\n%s" % (button, answer, cls.station.read("var/log/bench.log")[-2000:]))

    @classmethod
    def hold(cls, button, seconds):
        code, answer = cls.station.ctl("button", "hold", button, seconds)
        if code != 0:
            raise AssertionError("hold %s: %s\n%s" % (button, answer, cls.station.read("var/log/bench.log")[-2000:]))

    def shot(self, name):
        path = self.station.path("tmp/%s.png" % name)
        self.assertEqual(self.station.snapshot(path), 0)
        return path

    def shot_until(self, name, box, condition, what):
        """Snapshots until the pixels of box (x0, y0, x1, y1) meet condition:
        the supervisor redraws the screen on its own cycle after a key."""
        def check():
            pixels = region(self.shot(name), *box)
            return condition(pixels) and pixels
        return self.station.wait_until(check, what, timeout=30)

    def setup_value(self, key):
        for line in self.station.lines("opt/set/setup.txt"):
            if line.startswith(key + ": "):
                return line[len(key) + 2:]
        return None

    def wait_setup(self, key, value):
        self.station.wait_until(lambda: self.setup_value(key) == value, "%s: %s in setup.txt" % (key, value))


class PanelThroughButtons(PanelCase):
    @classmethod
    def setUpClass(cls):
        cls.station = Station(root=os.environ.get("PANEL_ROOT"), setup_txt=SETUP,
                              files={"mnt/bands.txt": STICK_FILTERS})
        cls.station.wait_control()
        cls.station.wait_for("var/log/syslog.log", "Timer thread started", timeout=120)
        cls.station.wait_until(lambda: cls.station.ctl("button", "state")[0] == 0, "the panel")

    def test_1_browsing_all_pages_comes_back(self):
        box = (0, 285, 799, 364)
        self.press(5)  # SET
        # The list: grey band, orange and white texts.
        first = self.shot_until("menu0", box, lambda p: has_colour(p, (250, 150, 0), 10), "the page list")
        self.press(4)
        self.shot_until("menu1", box, lambda p: p != first, "the next page")
        self.press(4, PAGES - 1)
        self.shot_until("menuall", box, lambda p: p == first, "page 0 again after every page")
        self.press(3)
        self.shot_until("menuup", box, lambda p: p != first, "the last page above page 0")
        self.press(4)
        self.shot_until("menuback", box, lambda p: p == first, "page 0 below the last page")
        self.press(1)  # BACK
        # The main screen's information strip in cyan.
        self.shot_until("main", (1, 280, 799, 302), lambda p: has_colour(p, (0, 200, 255)), "the main screen")

    def test_2_edited_settings_land_in_setup_txt(self):
        self.menu_to(0)
        self.press(6)  # ENTER on "Max Banks Number"
        self.press(5)  # +
        self.press(6)
        self.wait_setup("MAXbank", "4")
        self.press(4, 4)  # "Long Press Time"
        type(self).page = 4
        self.press(6)
        self.press(5, 2)
        self.press(6)
        self.wait_setup("BTN_longpress_Time", "7")
        self.press(4, 6)  # page 10, "Target SWR (0=Off)"
        type(self).page = 10
        self.press(6)
        self.press(5)
        self.press(6)
        self.wait_setup("SWRescAutoTune", "100")
        self.press(1)
        self.assertEqual(self.station.read("var/bench/optset.state").strip(), "ro")

    def test_3_band_table_edit_and_save_writes_the_bank_file(self):
        self.assertFalse(os.path.exists(self.station.path("opt/set/antenna.txt")))
        self.hold(1, 0.9)  # MEM long: the memory table
        self.shot_until("memtable", (100, 30, 700, 55), lambda p: has_colour(p, (250, 150, 0), 10), "the table title")
        self.press(4)  # row 1
        self.press(6)  # ENTER: column 0, drive
        self.press(5, 3)
        self.press(6)  # SAVE
        text = self.station.wait_for("opt/set/antenna.txt", "\n")
        rows = [l.split() for l in text.splitlines() if l and not l.startswith("!")]
        self.assertAlmostEqual(float(rows[1][-1]), 0.3, places=3, msg=text)
        self.press(1)  # BACK to the table
        self.press(1)  # BACK to the main screen

    def test_4_copy_and_reset_a_bank(self):
        self.hold(1, 0.9)
        self.press(5)  # UTIL
        self.press(2)  # COPY: origin is the current bank 0
        self.press(3)  # DEST 1
        self.press(6)  # START COPY
        copied = self.station.wait_for("opt/set/antenna_b1.txt", "\n")
        self.assertEqual(copied.splitlines()[1:], self.station.read("opt/set/antenna.txt").splitlines()[1:])
        self.station.wait_for("opt/set/atu_ant1_b1.txt", "")
        self.press(5)  # UTIL
        self.press(3)  # RESET: target the current bank 0
        self.press(2)  # target 1
        self.press(6)  # START RESET
        self.station.wait_until(lambda: not os.path.exists(self.station.path("opt/set/antenna_b1.txt")),
                                "bank 1 deleted")
        self.assertFalse(os.path.exists(self.station.path("opt/set/atu_ant1_b1.txt")))
        self.assertTrue(os.path.exists(self.station.path("opt/set/antenna.txt")), "bank 0 untouched")
        self.press(1)
        self.press(1)

    def test_5_filter_screen_enables_and_disables(self):
        self.menu_to(1)  # "Rx Filters Settings"
        self.press(6)
        self.press(5)  # Modify
        self.press(6)  # ENTER: the filter screen
        self.shot_until("filters", (250, 30, 500, 55), lambda p: has_colour(p, (250, 150, 0), 10), "FILTER SETTINGS")
        self.press(3)  # filter 1
        def enabled(row):
            # A heading line, then one line per filter.
            lines = self.station.read("opt/set/filter.txt").splitlines()
            return lines[row + 1].split()[-1] if len(lines) > row + 1 else None
        self.press(5)  # Enable
        self.station.wait_until(lambda: enabled(1) == "1", "filter 1 enabled")
        self.assertEqual(enabled(0), "0")
        self.press(6)  # Disable
        self.station.wait_until(lambda: enabled(1) == "0", "filter 1 disabled")
        # A filter file from the USB stick, checked and confirmed.
        self.press(4)  # LOAD File
        self.press(4)  # USB Search
        self.shot_until("filterfile", (250, 30, 550, 55), lambda p: has_colour(p, (250, 150, 0), 10),
                        "FILTER LOAD FILE")
        self.press(6)  # LOAD: checked, the question is asked
        self.press(6)  # YES
        self.station.wait_until(lambda: self.station.read("opt/set/filter.txt") == STICK_FILTERS, "the stick's filters")
        self.shot_until("afterload", (1, 280, 799, 302), lambda p: has_colour(p, (0, 200, 255)), "the main screen")

    def test_6_status_page(self):
        before = self.station.read("var/log/syslog.log")
        self.hold(6, 0.9)
        # Captions in white at x 5, from VERSION (y 110) to AMPL (y 352).
        self.shot_until("status", (5, 95, 170, 355), lambda p: has_colour(p, (255, 255, 255), 10), "the captions")
        self.assertFalse(has_colour(region(self.shot("status"), 1, 280, 799, 302), (0, 200, 255), 10),
                         "no information strip")
        self.press(1)
        self.shot_until("afterstatus", (1, 280, 799, 302), lambda p: has_colour(p, (0, 200, 255)), "the main screen")
        self.assertGreaterEqual(len(self.station.read("var/log/syslog.log")), len(before))

    def test_7_manual_tuning_puts_the_steps_on_the_wire(self):
        self.press(4)  # TUNE
        self.press(6)  # MANUAL
        start = len(wire_frames(self.station))
        self.press(3)  # up L
        self.press(5)  # up C

        def tune_words():
            return [int(f.text[3:11], 16) for f in wire_frames(self.station, start)
                    if f.direction == "->" and f.text.startswith("MT1")]
        words = self.station.wait_until(lambda: len(tune_words()) >= 2 and tune_words(), "two MT words")
        (l0, c0), (l1, c1) = decode_lc(words[0]), decode_lc(words[1])
        self.assertEqual(l1, l0)
        self.assertEqual(c1, c0 + 1)
        mark = len(words)
        self.hold(3, 1.2)  # held: repeats
        # Every step queues one word, and the link sends the word as it is
        # when its turn comes: on a loaded machine two steps can fall between
        # two sends, so one word carries both and the next repeats it. What
        # must hold is one word per step, never going back, the last one
        # carrying every step. The words still queued at the release are
        # waited for (the count stays put for a few tenths of a second).
        seen = []

        def settled():
            words = tune_words()
            seen.append(len(words))
            return len(words) > mark + 5 and len(seen) > 5 and len(set(seen[-5:])) == 1 and words
        words = self.station.wait_until(settled, "repeated MT words, all sent")
        base = decode_lc(words[mark - 1])[0]
        ls = [decode_lc(w)[0] for w in words[mark:]]
        self.assertEqual(ls, sorted(ls), "the inductor never steps back")
        self.assertGreater(ls[0], base)
        self.assertEqual(ls[-1] - base, len(ls), "one word per inductor step, the last with them all")
        self.assertTrue(all(b - a <= 2 for a, b in zip(ls, ls[1:])), ls)
        self.assertGreaterEqual(len(ls), 6)
        self.press(1)  # BACK: the save screen
        self.press(1)  # ESC
        self.press(4)  # TUNE
        self.press(1)  # BACK

    def test_8_the_first_view_press_after_an_error_has_gone_changes_the_view(self):
        s = self.station
        mark = len(s.read("var/log/hfamp.stderr"))
        trace = lambda: s.read("var/log/hfamp.stderr")[mark:]
        self.assertEqual(s.ctl("amp", "fault", "swr")[0], 0)
        s.wait_until(lambda: "Add: N: 1 err:1\n" in trace(), "the SWR error", timeout=30)
        self.assertEqual(s.ctl("amp", "fault", "clear")[0], 0)
        # Gone by itself with the fault: the protection flag it set stays.
        s.wait_until(lambda: "Del ERROR: N: 0 err:1\n" in trace(), "the SWR error gone", timeout=30)
        view = int(self.setup_value("ViewType"))
        self.press(6)  # VIEW, as its label reads again
        self.wait_setup("ViewType", str(view % 5 + 1))
        self.assertNotIn("ERRORI", trace(), "the press is not taken for the reset key")
        self.press(6, 4)  # round to the view it had
        self.wait_setup("ViewType", str(view))

    def test_9_factory_default(self):
        old = self.setup_value("Passphrase")
        self.assertTrue(os.path.exists(self.station.path("opt/set/antenna.txt")))
        self.menu_to(28)  # "Factory Default"
        self.press(6)
        self.press(5)  # Set Default
        self.press(6)
        self.station.wait_until(lambda: self.setup_value("Passphrase") not in (None, old), "a new password")
        new = self.setup_value("Passphrase")
        self.assertRegex(new, r"^A[A-Za-z0-9]{6}$")
        self.assertEqual(self.setup_value("MAXbank"), "3")
        self.assertEqual(self.setup_value("BTN_longpress_Time"), "5")
        self.assertFalse(os.path.exists(self.station.path("opt/set/antenna.txt")))
        for log in ("var/log/syslog.log", "var/log/hfamp.stderr", "var/log/hfamp.console", "var/log/tiny.log"):
            self.assertNotIn(new, self.station.read(log), log)
        self.press(1)


PASSPHRASE = "Tq5wide"


class RemoteWatcher(threading.Thread):
    """A legacy remote client that keeps its connection alive and keeps every
    frame it gets; asks: it sends "TQ" after its password."""

    def __init__(self, port, asks):
        super().__init__(daemon=True)
        self.client = RawClient(port)
        self.client.handshake(legacy_request(port))
        self.client.text(PASSPHRASE)
        if asks:
            self.client.binary(b"TQ")
        self.lock = threading.Lock()
        self.got = []
        self.stopping = False

    def run(self):
        while not self.stopping:
            try:
                self.client.binary(b"CAXX;")
                _, payload = self.client.frame(0.25)
            except (TimeoutError, OSError):
                continue
            except (EOFError, AssertionError):
                return
            with self.lock:
                self.got.append(payload)

    def payloads(self):
        with self.lock:
            return list(self.got)

    def finish(self):
        self.stopping = True
        self.join(timeout=10)
        self.client.close()


# The tune progress row under the temperature strip: its boxes' frames.
PROGRESS_ROW = (252, 338, 799, 363)
FRAME_GREY = (200, 200, 200)


class WideTuneThroughTheKeys(PanelCase):
    """A station set up by hfamp-bench --tuning (work mode 1: the station asks
    the transceiver for its tuning carrier, 0.5 W from the bank), the bench's
    40 m dipole on antenna 1; the wide search chosen on its menu page and run
    from the tuner screen's TUNE key."""

    @classmethod
    def setUpClass(cls):
        cls.port = free_port()
        cls.station = Station(setup_txt="Passphrase: %s\nTcpPort: %d\nWebSocket: 1\n" % (PASSPHRASE, cls.port),
                              bench_args=("--tuning",))
        cls.station.wait_control()
        cls.station.wait_for("var/log/syslog.log", "Timer thread started", timeout=120)
        cls.station.wait_for("var/log/syslog.log", "Listening on port %d" % cls.port, timeout=120)
        cls.station.wait_until(lambda: cls.station.ctl("button", "state")[0] == 0, "the panel")

    def trace(self):
        return self.station.read("var/log/hfamp.stderr")

    def amp_value(self, key):
        code, answer = self.station.ctl("amp", "state")
        self.assertEqual(code, 0, answer)
        m = re.search(r"\b%s (\S+)" % key, answer)
        return m.group(1) if m else None

    def start_wide(self):
        """The tuner screen's TUNE key, until the wide search starts: a key
        during the hold-off after the last tune is refused ("TUNE not
        Enabled."), and a loaded machine may take a while to see a press."""
        s = self.station
        starts = self.trace().count("TUNE WIDE----")
        for _ in range(4):
            keys = self.trace().count("xxxxx COMPLETE AUTO TUNE_ByPass")
            self.press(3)
            try:
                s.wait_until(lambda: self.trace().count("xxxxx COMPLETE AUTO TUNE_ByPass") > keys, "the key's action",
                             timeout=20)
            except AssertionError:
                continue
            try:
                s.wait_until(lambda: self.trace().count("TUNE WIDE----") > starts, "the wide search's start",
                             timeout=10)
                return
            except AssertionError:
                if "NO TUNE!!" not in self.trace().split("xxxxx COMPLETE AUTO TUNE_ByPass")[-1]:
                    raise
        raise AssertionError("the wide search never started:\n" + self.trace()[-2000:])

    def test_1_the_tune_search_page_chooses_the_wide_search(self):
        self.menu_to(TUNE_SEARCH_PAGE)
        self.press(6)  # edit
        self.press(5)  # + : Wide
        self.press(6)  # ENTER: saved in its own file
        self.station.wait_until(lambda: self.station.read("opt/set/tune_search.txt") == "wide\n",
                                "tune_search.txt saying wide")
        self.assertIsNone(self.setup_value("TuneSearch"))
        self.press(1)  # BACK to the main screen

    def test_2_wide_tunes_of_the_dipole_on_80_and_20_m(self):
        s = self.station
        self.assertEqual(s.read("opt/set/tune_search.txt"), "wide\n")
        self.press(4)  # the working screen's TUNE: the tuner screen
        # On 80 m the 40 m dipole is too short for the tuner: the best any
        # word gives there is 3.81 (the study's brute force).
        # A remote client watches each tune: on 80 m one that does not ask
        # for the progress frames (as the legacy client), on 20 m one that does.
        for hz, below, asks in ((3600000, 3.91, False), (14200000, 1.5, True)):
            with self.subTest(hz=hz):
                watcher = RemoteWatcher(self.port, asks)
                watcher.start()
                actions = self.trace().count("ANTENNA AUTOMATICA")
                self.assertEqual(s.ctl("trx", "freq", hz)[0], 0)
                s.wait_until(lambda: self.trace().count("ANTENNA AUTOMATICA") > actions and
                             self.amp_value("counter") == str(hz), "the band's actions at %d Hz" % hz, timeout=60)
                ends = self.trace().count("------- Esc AutoTune")
                self.start_wide()
                # The row shows while the search runs: the search's name in orange, its boxes.
                self.shot_until("progress%d" % hz, PROGRESS_ROW,
                                lambda p: has_colour(p, FRAME_GREY, 10) and has_colour(p, (250, 150, 0), 10),
                                "the progress row")
                s.wait_until(lambda: self.trace().count("------- Esc AutoTune") > ends, "the tune's end", timeout=120)
                self.shot_until("ended%d" % hz, PROGRESS_ROW, lambda p: not has_colour(p, FRAME_GREY, 10),
                                "the progress row gone")
                if asks:
                    # One frame a supervisor cycle while the search runs, the last one its end.
                    s.wait_until(lambda: any(p.startswith(b"TP0W") for p in watcher.payloads()), "the end's TP frame")
                watcher.finish()
                tp = [p[2:].decode() for p in watcher.payloads() if p[:2] == b"TP"]
                self.assertTrue(any(p[:2] == b"ST" for p in watcher.payloads()), "the client was served")
                if not asks:
                    self.assertEqual(tp, [])
                else:
                    running = [t for t in tp if t.startswith("1W ")]
                    self.assertGreater(len(running), 3, tp[:5])
                    counts = [int(t.split()[1]) for t in running]
                    self.assertEqual(counts, sorted(counts))
                    self.assertGreater(counts[-1], counts[0])
                    self.assertRegex(running[-1], r"^1W \d{4} \d\d\.\d\d \d\d\.\d\d \d{3} \d{3} (CL|LC);$")
                    self.assertTrue(tp[-1].startswith("0W "), tp[-1])
                tune = self.trace().split("TUNE WIDE----")[-1]
                self.assertIn("--------------------  start wide search\n", tune)
                self.assertRegex(tune, r"\d+-604\) Err [01] SWR ")
                self.assertNotIn("ERRORE MAX TUNE", tune)
                self.assertIn("Save Tune To File", tune)
                # The best word goes out after the end.
                s.wait_until(lambda: float(self.amp_value("load-swr")) < below, "load SWR below %.2f" % below,
                             timeout=30)


class PowerOffHold(PanelCase):
    @classmethod
    def setUpClass(cls):
        cls.station = Station(setup_txt=SETUP)
        cls.station.wait_control()
        cls.station.wait_for("var/log/syslog.log", "Timer thread started", timeout=120)

    def test_holding_pwroff_ends_with_the_tiny_cutting_the_power(self):
        s = self.station
        setup = s.read("opt/set/setup.txt")
        self.hold(1, 0.9)  # the memory table
        self.hold(1, 0.9)  # PWROFF
        s.wait_for("var/log/tiny.log", "state command 0x85 (power off)", timeout=30)
        code, out = s.wait_exit(timeout=60)
        self.assertEqual(code, 3, out)
        log = s.read("var/log/bench.log")
        self.assertIn("power cut, hfamp", log)
        self.assertIn("the station was powered off from its panel (BACK/PWROFF held): the bench ends with exit code 3",
                      log)
        self.assertNotIn("hfamp ended by itself", log)
        self.assertIn("CMD TINY PRIORITY 85", s.read("var/log/hfamp.stderr"))
        self.assertEqual(s.read("opt/set/setup.txt"), setup, "the settings are whole")
        self.assertEqual([n for n in os.listdir(s.path("opt/set")) if ".tmp" in n], [])


if __name__ == "__main__":
    unittest.main()
