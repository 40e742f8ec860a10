"""The transceiver links against the bench: in work mode 1 the station
follows the maker's transceiver on its EXT IO line (both VFOs, the drive
request after a band change, the link time-out on silence), finds its CAT
port among the USB serial ports; in work mode 2 it follows an FT-817, whose
bench peer Hamlib's rigctl talks to as to the real radio."""

import re
import shutil
import socket
import struct
import subprocess
import time
import unittest

from benchlib import Station, StationCase, free_port, read_png_rgb, wire_frames

# Bands with a drive level each, for the maker's transceiver ("!Zol").
BANDS_ZOL = ("!Zol\n"
             "40m 7000000 7300000 1 1 0 0 0.5\n"
             "20m 14000000 14350000 1 1 0 0 0.3\n")
BANDS_817 = ("!817\n"
             "80m 3500000 4000000 1 1 0 0 0.0\n"
             "40m 7000000 7300000 1 1 0 0 0.0\n")


def sent_texts(station, start=0, end=None):
    """What the amplifier was sent, from line start of amp-wire.log (to line end)."""
    return [f.text for f in wire_frames(station, start)[:None if end is None else end - start] if f.direction == "->"]


def trx_wire(station):
    """(where, direction, text) of each line of trx-wire.log."""
    out = []
    for line in station.lines("var/log/trx-wire.log"):
        parts = line.split(" ", 4)
        if len(parts) == 5:
            out.append((parts[2], parts[3], parts[4]))
    return out


def frequency_frame(hz):
    return "FA%011d;" % hz


PASSPHRASE = "tR4x9q"


class WorkModeOne(StationCase):
    """A station whose bank file says the maker's transceiver, with the CAT
    relay on."""

    @classmethod
    def setUpClass(cls):
        cls.station = Station(setup_txt="EnableCAT: 1\n", files={"opt/set/antenna.txt": BANDS_ZOL})
        s = cls.station
        s.wait_control()
        s.wait_for("var/log/syslog.log", "Timer thread started", timeout=120)

    def wait_frequency(self, hz, start=0):
        frame = frequency_frame(hz)
        self.station.wait_until(lambda: frame in sent_texts(self.station, start), "the amplifier told " + frame)

    def mark(self):
        return len(self.station.lines("var/log/amp-wire.log"))

    def test_1_follows_the_active_vfo(self):
        s = self.station
        self.wait_frequency(14074000)
        self.assertEqual(s.ctl("trx", "freq", "7100000")[0], 0)
        self.wait_frequency(7100000)
        # VFO B (7.074 MHz) becomes the active one, then A again.
        start = self.mark()
        self.assertEqual(s.ctl("trx", "vfo", "B")[0], 0)
        self.wait_frequency(7074000, start)
        start = self.mark()
        s.ctl("trx", "vfo", "A")
        self.wait_frequency(7100000, start)

    def test_2_drive_request_follows_the_band(self):
        s = self.station

        def drives():
            return [t for w, d, t in trx_wire(s) if w == "serial" and t.startswith("TQ")]

        # Each band change sends its drive once, after the next packet.
        s.ctl("trx", "freq", "7150000")
        s.wait_until(lambda: drives() and drives()[-1] == "TQ0500;", "the 40 m drive TQ0500;")
        before = drives()
        s.ctl("trx", "freq", "14200000")
        s.wait_until(lambda: drives() == before + ["TQ0300;"], "the 20 m drive TQ0300;")
        self.assertIn("drive 300", s.ctl("trx", "state")[1])
        # Within the band, nothing more.
        start = self.mark()
        s.ctl("trx", "freq", "14250000")
        self.wait_frequency(14250000, start)
        self.assertEqual(drives(), before + ["TQ0300;"])

    def test_3_cat_port_found_from_the_last_usb_port(self):
        s = self.station
        s.wait_for("var/log/syslog.log", "OK works->catFD=", timeout=120)
        asked = [w for w, d, t in trx_wire(s) if d == "->" and t == "DT;"]
        # The search (once by the remote check at start, once by the relay)
        # meets the silent port, then the wrong answer, then the transceiver.
        self.assertEqual(asked[:3], ["ttyUSB2", "ttyUSB1", "ttyUSB0"], trx_wire(s)[:12])
        self.assertIn(("ttyUSB0", "<-", "DT001;"), trx_wire(s))
        log = s.read("var/log/syslog.log")
        self.assertIn("Cannot connect ZOL using /dev/ttyUSB2", log)
        self.assertIn("Cannot connect ZOL using /dev/ttyUSB1", log)
        self.assertIn("Remote GO!", s.read("var/log/hfamp.stderr"))

    def test_4_silence_raises_the_link_error_under_its_hold_off(self):
        s = self.station

        def reports():
            return s.read("var/log/hfamp.stderr").count("TIMEOUT EXT IO")

        def blocks():
            return int(re.search(r"blocks (\d+)", s.ctl("trx", "state")[1]).group(1))

        before = reports()
        self.assertEqual(s.ctl("trx", "silence", "12")[0], 0)
        s.wait_until(lambda: reports() > before, "a time-out report", timeout=30)
        self.assertRegex(s.read("var/log/hfamp.stderr"), r"Add: N: \d+ err:8\n")
        s.wait_until(lambda: "silent off" in s.ctl("trx", "state")[1], "the end of the silence", timeout=60)
        sent = blocks()
        s.wait_until(lambda: blocks() > sent + 2, "blocks streaming again")
        lines = reports() - before
        # 12 s of silence: a report every 1.5 s would give 8; the hold-off
        # of 2 s lets one through about every 3 s.
        self.assertGreaterEqual(lines, 2)
        self.assertLessEqual(lines, 5)
        # The link goes on once the transceiver talks again.
        start = self.mark()
        s.ctl("trx", "freq", "7120000")
        self.wait_frequency(7120000, start)

    def view(self, wanted):
        """VIEW (button 6) until the working screen is view wanted; while
        errors are listed the key resets them first."""
        s = self.station

        def views():
            return re.findall(r"type to (\d)", s.read("var/log/syslog.log"))

        for _ in range(12):
            if views() and views()[-1] == str(wanted):
                return
            seen = len(views())
            self.assertEqual(s.ctl("button", "press", 6)[0], 0)
            try:
                s.wait_until(lambda: len(views()) > seen, "a view change", timeout=2)
            except AssertionError:
                pass  # the press reset the errors
        self.fail("view %d never came: %s" % (wanted, views()))

    def trace_pixels(self, name):
        """The white trace's pixels inside the spectrum plot of a snapshot."""
        path = self.station.path("tmp/%s.png" % name)
        self.assertEqual(self.station.snapshot(path), 0)
        _, _, rows = read_png_rgb(path)
        return sum(1 for y in range(61, 230) for x in range(71, 758) if rows[y][3 * x:3 * x + 3] == b"\xff\xff\xff")

    def test_6_the_spectrum_view_draws_no_line_from_a_silent_link(self):
        s = self.station
        self.view(4)
        s.wait_until(lambda: self.trace_pixels("live") > 300, "the live line drawn", timeout=30)
        # Silent (as it is stopped outside work mode 1): its last line is no picture of the band.
        self.assertEqual(s.ctl("trx", "silence", "6")[0], 0)
        s.wait_until(lambda: self.trace_pixels("silent") == 0, "no line drawn from the silent link", timeout=30)
        s.wait_until(lambda: self.trace_pixels("again") > 300, "the line again once it streams", timeout=60)
        self.view(1)

    def test_5_hamlib_reads_and_sets_the_ft817_peer(self):
        # Nothing of hfamp uses the FT-817 line in work mode 1, so Hamlib
        # has it to itself: the peer must speak the real radio's protocol.
        s = self.station
        rigctl = shutil.which("rigctl")
        self.assertIsNotNone(rigctl, "rigctl (libhamlib-utils) is not installed: run scripts/setup")
        s.ctl("trx817", "freq", "14070000")
        port = s.path("dev/RUMO817")

        def rig(*words):
            r = subprocess.run([rigctl, "-m", "1020", "-r", port, "-s", "38400"] + list(words),
                               capture_output=True, text=True, timeout=60)
            self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
            return r.stdout.split()

        self.assertEqual(rig("f"), ["14070000"])
        rig("F", "3573000")
        self.assertIn("freq 3573000 ", s.ctl("trx817", "state")[1])
        self.assertEqual(rig("f"), ["3573000"])
        self.assertEqual(rig("m")[0], "USB")


class RemoteRefused(StationCase):
    """A station whose transceiver's CAT port stays silent: the remote
    check at start finds the transceiver on USB but no CAT port, and the
    remote side is not started."""

    @classmethod
    def setUpClass(cls):
        cls.station = Station(setup_txt="EnableCAT: 1\n")
        s = cls.station
        s.wait_control()
        # The check runs after the splash, long after the bench answers.
        assert s.ctl("trx", "cat", "off")[0] == 0
        s.wait_for("var/log/syslog.log", "Timer thread started", timeout=120)

    def test_no_cat_port_no_remote(self):
        s = self.station
        err = s.wait_for("var/log/hfamp.stderr", "---CAT: Unable to open device /dev/RUMOCAT")
        self.assertIn("CAT serial search...", err)
        self.assertNotIn("Remote GO!", err)
        asked = [w for w, d, t in trx_wire(s) if d == "->" and t == "DT;"]
        self.assertEqual(asked, ["ttyUSB2", "ttyUSB1", "ttyUSB0"], "each port asked once, none kept")
        self.assertNotIn("OK works->catFD=", s.read("var/log/syslog.log"), "no relay started")


class RemoteSwitch(StationCase):
    """The menu's Remote/Local switch (page 2, "Use Mode") runs the remote
    checks against what the bench has plugged in, and names what is missing
    with its error."""

    @classmethod
    def setUpClass(cls):
        cls.station = Station()
        s = cls.station
        s.wait_control()
        s.wait_for("var/log/syslog.log", "Timer thread started", timeout=120)
        for button in (5, 4, 4, 6):  # SET, down to "Use Mode", ENTER to edit it
            code, answer = s.ctl("button", "press", button)
            assert code == 0, answer

    def switch(self):
        """One edit key on the switch while local; the check's trace lines."""
        s = self.station
        before = s.read("var/log/hfamp.stderr")
        self.assertEqual(s.ctl("button", "press", 5)[0], 0)
        s.wait_until(lambda: re.search(r"Remote (GO|ERROR)!", s.read("var/log/hfamp.stderr")[len(before):]),
                     "the remote check's verdict")
        return s.read("var/log/hfamp.stderr")[len(before):]

    def test_each_missing_piece_has_its_error(self):
        s = self.station
        cases = [
            (("usb", "transceiver", "off"), "j=1 i=1 enaser=1", [5]),
            (("cat", "off"), "j=1 i=2 enaser=1", [20]),
            (("usb", "audio", "off"), "j=0 i=3 enaser=1", [9, 6]),
        ]
        undo = {("usb", "transceiver", "off"): ("usb", "transceiver", "on"), ("cat", "off"): ("cat", "on"),
                ("usb", "audio", "off"): ("usb", "audio", "on")}
        for take, trace, errors in cases:
            self.assertEqual(s.ctl("trx", *take)[0], 0)
            out = self.switch()
            self.assertIn(trace, out, take)
            self.assertIn("Remote ERROR!", out, take)
            for e in errors:
                self.assertRegex(out, r"Add: N: \d+ err:%d\n" % e, take)
            self.assertEqual(s.ctl("trx", *undo[take])[0], 0)
        # Everything back: the check passes (and the choice is left unapplied).
        out = self.switch()
        self.assertIn("j=1 i=0 enaser=1", out)
        self.assertIn("Remote GO!", out)


class WorkModeTwo(StationCase):
    """A station whose bank file says an FT-817."""

    @classmethod
    def setUpClass(cls):
        cls.station = Station(files={"opt/set/antenna.txt": BANDS_817})
        s = cls.station
        s.wait_control()
        s.wait_for("var/log/syslog.log", "Timer thread started", timeout=120)

    def wait_frequency(self, hz, start=0):
        frame = frequency_frame(hz)
        self.station.wait_until(lambda: frame in sent_texts(self.station, start), "the amplifier told " + frame)

    def mark(self):
        return len(self.station.lines("var/log/amp-wire.log"))

    def test_1_follows_the_ft817(self):
        s = self.station
        self.wait_frequency(7074000)
        s.ctl("trx817", "freq", "3600000")
        self.wait_frequency(3600000)
        self.assertIn("OK works->catSerFD=", s.read("var/log/syslog.log"))
        self.assertNotIn("OK works->serFD=", s.read("var/log/syslog.log"), "no EXT IO link in work mode 2")

    def test_2_bad_answers_keep_the_frequency(self):
        s = self.station
        s.ctl("trx817", "freq", "3650000")
        self.wait_frequency(3650000)
        s.ctl("trx817", "fault", "bcd")
        s.ctl("trx817", "freq", "3700000")
        s.wait_for("var/log/hfamp.stderr", "CAT FT817 freq not decoded :  00 4a 00 00 01")
        start = self.mark()
        s.ctl("trx817", "fault", "clear")
        self.wait_frequency(3700000, start)
        self.assertNotIn(frequency_frame(3700000), sent_texts(s, 0, start), "not while the answers were bad")

        # Three bytes only: the poll gives up after its time-out and asks again.
        s.ctl("trx817", "fault", "short")
        s.wait_for("var/log/hfamp.stderr", "TIMEOUT SERIAL CAT", timeout=30)
        s.ctl("trx817", "fault", "clear")
        s.ctl("trx817", "freq", "3750000")
        self.wait_frequency(3750000)


class KeyStartedTune(StationCase):
    """Work mode 1 with tuning enabled: the tuner screen's TUNE key starts a
    tune, the station asks the transceiver for its tune carrier
    ("TU120;TX2;"), the search runs on it, and its end sends it back to
    receive ("RX;")."""

    @classmethod
    def setUpClass(cls):
        cls.station = Station(setup_txt="AutoTuneMode: 1\n",
                              files={"opt/set/antenna.txt": "!Zol\n20m 14000000 14350000 1 1 0 0 0.0\n"})
        s = cls.station
        s.wait_control()
        s.wait_for("var/log/syslog.log", "Timer thread started", timeout=120)
        s.wait_until(lambda: frequency_frame(14074000) in sent_texts(s), "the first frequency actions")

    def press(self, n):
        code, answer = self.station.ctl("button", "press", n)
        self.assertEqual(code, 0, answer)

    def test_carrier_handshake(self):
        s = self.station

        def serial():
            return [t for w, d, t in trx_wire(s) if w == "serial"]

        self.press(4)  # the working screen's TUNE key: the tuner screen
        self.press(3)  # its "TUNE" key: the complete procedure
        s.wait_until(lambda: serial()[-2:] == ["TU120;", "TX2;"] or "RX;" in serial(), "the tune carrier asked for",
                     timeout=60)
        s.wait_for("var/log/hfamp.stderr", "SENT ZOL TX2;!")
        s.wait_until(lambda: "RX;" in serial(), "back to receive at the tune's end", timeout=240)
        texts = serial()
        self.assertEqual(texts[texts.index("TU120;"):texts.index("RX;") + 1], ["TU120;", "TX2;", "RX;"])
        s.wait_for("var/log/hfamp.stderr", "SENT ZOL RX;!")
        self.assertIn("carrier off", s.ctl("trx", "state")[1])
        self.assertIn("START AUTO TUNE", s.read("var/log/hfamp.stderr"))

    def test_transmission_at_the_transceiver_starts_a_tune_that_ends_with_it(self):
        s = self.station

        def count(text):
            return s.read("var/log/hfamp.stderr").count(text)

        # After the hold-off of an earlier tune, the transceiver keys up by itself.
        s.wait_until(lambda: "carrier off" in s.ctl("trx", "state")[1], "no carrier")
        started, stopped = count("START AUTO TUNE"), count("------- Esc AutoTune")
        waited = count("wait tune... 3")
        s.wait_until(lambda: s.ctl("trx", "tx", "on")[0] == 0 and count("START AUTO TUNE") > started,
                     "a tune started by the transmission", timeout=60)
        # The search is under way on the transmission before it stops.
        s.wait_until(lambda: count("wait tune... 3") > waited, "the search past its first wait", timeout=60)
        self.assertEqual(s.ctl("trx", "tx", "off")[0], 0)
        # Cut short with it (by the lost transmission or the lost drive,
        # whichever the search sees first), and the transceiver is told to
        # receive.
        s.wait_until(lambda: count("------- Esc AutoTune") > stopped, "the tune cut short with the transmission",
                     timeout=60)
        self.assertEqual(s.read("var/log/hfamp.stderr").count("START AUTO TUNE"), started + 1)


class RawClient:
    """The remote client's own frames on a plain socket: the handshake, the
    password as a text frame (four key bytes), binary frames unmasked."""

    def __init__(self, port, passphrase):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=30)
        key = "dGhlIHNhbXBsZSBub25jZQ=="
        self.sock.sendall(("GET / HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nSec-WebSocket-Version: 13\r\n"
                           "Sec-WebSocket-Protocol: chat\r\nSec-WebSocket-Key: %s\r\n"
                           "Connection: keep-alive, Upgrade\r\nUpgrade: websocket\r\n\r\n" % (port, key)).encode())
        self.pending = b""
        while b"\r\n\r\n" not in self.pending:
            chunk = self.sock.recv(4096)
            if not chunk:
                raise AssertionError("closed during the handshake")
            self.pending += chunk
        self.pending = self.pending[self.pending.index(b"\r\n\r\n") + 4:]
        mask = b"\x11\x22\x33\x44"
        data = passphrase.encode()
        self.sock.sendall(bytes([0x81, len(data)]) + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(data)))

    def binary(self, payload):
        self.sock.sendall(bytes([0x82, len(payload)]) + payload)

    def frames(self, timeout):
        """Server frames (b0, payload) until timeout, sending the keep-alive
        the server needs within every 0.9 s."""
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            self.binary(b"CAXX;")
            self.sock.settimeout(0.3)
            try:
                chunk = self.sock.recv(65536)
            except socket.timeout:
                chunk = b""
            if chunk:
                self.pending += chunk
            while len(self.pending) >= 2:
                b1 = self.pending[1]
                at, n = 2, b1
                if b1 == 126:
                    if len(self.pending) < 4:
                        break
                    n, at = struct.unpack(">H", self.pending[2:4])[0], 4
                if len(self.pending) < at + n:
                    break
                yield self.pending[0], self.pending[at:at + n]
                self.pending = self.pending[at + n:]

    def close(self):
        self.sock.close()


class RemoteClient(StationCase):
    """A remote client on a station in work mode 1: its CAT text reaches
    the transceiver's CAT port and the answers come back cut at ';'; the
    transceiver's parameter blocks and (with the serial link as the
    spectrum source) its spectrum lines reach the client."""

    @classmethod
    def setUpClass(cls):
        cls.port = free_port()
        # EnableFFT: 0, the serial link's spectrum from the start: the bench's
        # I/Q device would otherwise send USB lines until the client's own
        # choice arrives.
        cls.station = Station(setup_txt="EnableCAT: 1\nEnableFFT: 0\nWebSocket: 1\nTcpPort: %d\nPassphrase: %s\n"
                              % (cls.port, PASSPHRASE))
        s = cls.station
        s.wait_control()
        s.wait_for("var/log/syslog.log", "OK works->catFD=", timeout=150)
        s.wait_for("var/log/syslog.log", "Listening on port", timeout=60)

    def connect(self):
        client = RawClient(self.port, PASSPHRASE)
        self.addCleanup(client.close)
        return client

    def test_1_cat_text_round_trip(self):
        s = self.station
        client = self.connect()
        client.binary(b"CAFA;MD;")
        answers = []
        for b0, payload in client.frames(20):
            if payload[:2] == b"CA":
                answers.append(payload[2:].decode())
            if len(answers) >= 2:
                break
        self.assertEqual(answers, ["FA00014074000;", "MD2;"], "two answers in one burst, two frames")
        wire = trx_wire(s)
        self.assertLess(wire.index(("ttyUSB0", "->", "FA;")), wire.index(("ttyUSB0", "->", "MD;")))
        # A CAT command that sets: the transceiver moves, the station follows.
        client.binary(b"CAFA00007050000;")
        s.wait_until(lambda: "freq-a 7050000" in s.ctl("trx", "state")[1], "the VFO set through CAT")

    def test_2_blocks_and_spectrum_lines_reach_the_client(self):
        s = self.station
        s.ctl("trx", "mode", "4")
        client = self.connect()
        client.binary(b"STRUMOFT00")  # the serial link's spectrum to the client
        block, pieces = None, {}
        for b0, payload in client.frames(30):
            if payload[:2] == b"PA" and len(payload) == 33 and payload[11] & 0x0F == 4:
                block = payload[2:]
            if payload[:2] == b"SP":
                length, offset = struct.unpack(">II", payload[2:10])
                pieces[offset] = payload[10:10 + min(512, length - offset)]
                if sum(len(p) for p in pieces.values()) >= length and block is not None:
                    break
        self.assertIsNotNone(block, "a parameter block of mode 4, forwarded whole")
        self.assertEqual(block[0] & 0x40, 0x40)
        line = b"".join(pieces[o] for o in sorted(pieces))
        self.assertEqual(len(line), 854)
        # Mode 4 with a 700 Hz shift: the line starts at bin 81, so the
        # station at bin 380 of the transceiver's line is at 299.
        peak = max(range(len(line)), key=lambda i: line[i] if abs(i - 299) < 40 else 0)
        self.assertEqual(peak, 299)


if __name__ == "__main__":
    unittest.main()
