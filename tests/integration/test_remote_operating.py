"""Operating the station from the console, against the bench: a
transmission the remote client started is released on the path that keyed
it whenever its connection ends (heartbeats stopped with the connection
left open, a reset, the legacy client's close) and at the transmit
time-out; push-to-talk; the everyday controls change the amplifier and the
tuner; a console press acts as the panel's own press (screen compared); the
panel view's rectangles rebuild the station's screen; and the remote
control setting turns presses off. One station serves every case."""

import json
import os
import socket
import struct
import threading
import time
import unittest
from datetime import datetime

from benchlib import Station, StationCase, free_port, read_png_rgb
from test_remote import RawClient

PASSPHRASE = "Op3rAte9"
# The shortest transmit time-out the setting takes: the time-out's own case
# waits for it.
TIMEOUT_S = 5
TOP_LINES = 40  # the top line (clock, address) changes by itself
BAR_TOP = 420  # the button bar, from here to the foot


class Console(RawClient):
    """A standard (RFC 6455) client as the console page is one: masked
    frames, the password, heartbeats every 0.3 s from a thread of its own
    until stopped, JSON text frames read as objects."""

    def __init__(self, port, passphrase=PASSPHRASE):
        super().__init__(port)
        self.lock = threading.Lock()
        self.handshake(("GET / HTTP/1.1\r\nHost: station.lan\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                        "Sec-WebSocket-Key: x3JJHMbDL1EzLkh9GBhXDw==\r\nSec-WebSocket-Version: 13\r\n\r\n").encode())
        self.send_masked(0x81, passphrase.encode())
        self.beating = True
        self.beater = threading.Thread(target=self._beat, daemon=True)
        self.beater.start()

    def send_masked(self, b0, payload):
        with self.lock:
            self.masked(b0, payload, os.urandom(4))

    def json(self, obj):
        self.send_masked(0x81, json.dumps(obj).encode())

    def _beat(self):
        while self.beating:
            try:
                self.send_masked(0x82, b"HB" + b"\0" * 8)
            except OSError:
                return
            time.sleep(0.3)

    def silence(self):
        """Stops the heartbeats, the connection left open."""
        self.beating = False
        self.beater.join()

    def close(self):
        self.beating = False
        super().close()

    def until(self, match, what, timeout=20.0):
        """The first frame for which match(b0, payload) gives something true;
        returns that."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            try:
                b0, payload = self.frame(deadline - time.monotonic())
            except socket.timeout:
                break
            found = match(b0, payload)
            if found:
                return found
        raise AssertionError("no %s within %.0f s" % (what, timeout))

    def message(self, key, test=lambda v: True, timeout=20.0):
        """The value of the next JSON text frame of that key that passes test."""
        def match(b0, payload):
            if b0 != 0x81:
                return None
            obj = json.loads(payload)
            return (obj[key],) if key in obj and test(obj[key]) else None
        return self.until(match, "%r frame" % key, timeout)[0]


def stamp(line):
    """The wall-clock time at the start of a log line."""
    return datetime.strptime(line[:23], "%Y-%m-%d %H:%M:%S.%f").timestamp()


class RemoteOperating(StationCase):
    @classmethod
    def setUpClass(cls):
        cls.port = free_port()
        cls.station = Station(setup_txt="EnableCAT: 1\nEnableFFT: 0\nEnableKeyb: 1\nWebSocket: 1\nTcpPort: %d\n"
                              "Passphrase: %s\n" % (cls.port, PASSPHRASE),
                              files={"opt/set/remote_tx_timeout.txt": "%d\n" % TIMEOUT_S})
        s = cls.station
        s.wait_control()
        s.wait_for("var/log/syslog.log", "OK works->catFD=", timeout=150)
        s.wait_for("var/log/syslog.log", "Listening on port", timeout=60)
        s.wait_for("var/log/syslog.log", "Main screen drawn", timeout=120)

    def setUp(self):
        self.syslogMark = len(self.station.read("var/log/syslog.log"))
        self.wireMark = len(self.station.lines("var/log/trx-wire.log"))

    def connect(self):
        c = Console(self.port)
        self.addCleanup(c.close)
        c.message("control")  # the station's word at the login: it is in
        return c

    def syslog(self):
        return self.station.read("var/log/syslog.log")[self.syslogMark:]

    def cat_wire(self):
        """(time, text) of each command to the transceiver's CAT port since setUp."""
        out = []
        for line in self.station.lines("var/log/trx-wire.log")[self.wireMark:]:
            parts = line.split(" ", 4)
            if len(parts) == 5 and parts[2] == "ttyUSB0" and parts[3] == "->":
                out.append((stamp(line), parts[4]))
        return out

    def transmitting(self):
        return " tx on " in self.station.ctl("trx", "state")[1]

    def wait_tx(self, on, what):
        self.station.wait_until(lambda: self.transmitting() == on, what, timeout=20)

    def released_line(self):
        lines = [l for l in self.syslog().splitlines() if "remote transmission released" in l]
        self.assertEqual(len(lines), 1, "one log line for the release: %r" % lines)
        return lines[0]

    def test_1_keyed_then_silent_is_released_within_a_second_of_the_drop(self):
        s = self.station
        c = self.connect()
        c.send_masked(0x82, b"CATX;")
        self.wait_tx(True, "keyed by the client's CAT text")
        self.assertTrue(c.message("keyed", lambda k: k["on"])["path"] == "cat")
        c.silence()
        s.wait_until(lambda: "heartbeat silence" in self.syslog(), "the drop at the heartbeat rule", timeout=20)
        self.wait_tx(False, "released after the drop")
        drop = [l for l in self.syslog().splitlines() if "TCP read Error 2a" in l][0]
        release = [t for t, text in self.cat_wire() if text == "RX;"]
        self.assertEqual(len(release), 1, self.cat_wire())
        took = release[0] - stamp(drop)
        print("release after the drop: %.3f s" % took)
        self.assertLess(took, 1.0)
        self.assertIn("RX; on the CAT relay (the client's connection ended: heartbeat silence)",
                      self.released_line())

    def test_2_legacy_client_reset_and_a_reconnect_that_does_not_transmit(self):
        s = self.station
        sock = socket.create_connection(("127.0.0.1", self.port), timeout=30)
        sock.sendall(("GET / HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nSec-WebSocket-Version: 13\r\n"
                      "Sec-WebSocket-Protocol: chat\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                      "Connection: keep-alive, Upgrade\r\nUpgrade: websocket\r\n\r\n" % self.port).encode())
        got = b""
        while b"\r\n\r\n" not in got:
            got += sock.recv(4096)
        key = b"\x11\x22\x33\x44"
        sock.sendall(bytes([0x81, len(PASSPHRASE)]) + key + bytes(b ^ key[i % 4] for i, b in enumerate(PASSPHRASE.encode())))
        sock.sendall(bytes([0x82, 6]) + b"CATX1;")
        self.wait_tx(True, "keyed by the legacy client (TX1;)")
        # A reset: the connection ends at once, not by silence.
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        sock.close()
        self.wait_tx(False, "released after the reset")
        self.assertIn("RX; on the CAT relay", self.released_line())
        # A new console: logged in, told nothing is keyed, and nothing keys.
        self.wireMark = len(self.station.lines("var/log/trx-wire.log"))
        c = self.connect()
        self.assertFalse(c.message("keyed")["on"])
        start = time.monotonic()
        while time.monotonic() - start < 2.0:
            self.assertFalse(self.transmitting(), "a reconnect transmitted")
            time.sleep(0.2)
        self.assertNotIn("TX", " ".join(t for _, t in self.cat_wire()))

    def test_3_push_to_talk_and_the_time_out(self):
        c = self.connect()
        c.json({"ptt": True})
        self.wait_tx(True, "keyed by PTT")
        keyed = c.message("keyed", lambda k: k["on"])
        self.assertEqual(keyed["timeout"], TIMEOUT_S)
        c.json({"ptt": False})
        self.wait_tx(False, "released by PTT up")
        self.assertIn("PTT up", c.message("keyed", lambda k: not k["on"])["why"])
        # Held past the time-out: released, and the console says why.
        c.json({"ptt": True})
        self.wait_tx(True, "keyed by PTT again")
        keyedAt = time.monotonic()
        why = c.message("keyed", lambda k: not k["on"], timeout=TIMEOUT_S + 10)["why"]
        self.assertEqual(why, "released: time-out after %d s" % TIMEOUT_S)
        self.assertGreaterEqual(time.monotonic() - keyedAt, TIMEOUT_S - 1)
        self.assertFalse(self.transmitting())
        self.assertIn("time-out after %d s" % TIMEOUT_S, self.syslog())

    def amp_state(self):
        return self.station.ctl("amp", "state")[1]

    def control(self, c, name):
        c.json({"control": name})
        return c.message("control", lambda v: v.get("done") == name)["message"]

    def test_4_everyday_controls_change_the_amplifier_and_the_tuner(self):
        s = self.station
        c = self.connect()
        self.control(c, "standby")
        s.wait_until(lambda: "bypass 1" in self.amp_state(), "standby: the amplifier bypassed", timeout=20)
        self.control(c, "operate")
        s.wait_until(lambda: "bypass 0" in self.amp_state(), "operate: the amplifier in line", timeout=20)
        before = self.amp_state()
        antenna = int(before.split(" antenna ")[1].split()[0])
        self.control(c, "antenna")
        s.wait_until(lambda: " antenna %d " % (antenna % 3 + 1) in self.amp_state(), "the next antenna",
                     timeout=20)
        # No tune where the panel refuses one: the panel's own message comes.
        self.assertEqual(self.control(c, "abort"), "no tune runs")
        # A fault, then RESET from the console clears it.
        s.ctl("amp", "fault", "swr")
        self.addCleanup(s.ctl, "amp", "fault", "clear")
        s.wait_for("var/log/hfamp.stderr", "Add: ", timeout=20)
        self.assertNotEqual(self.control(c, "reset"), "no error to reset")
        s.ctl("amp", "fault", "clear")
        s.wait_until(lambda: self.control(c, "reset") == "no error to reset", "the error gone", timeout=30)

    def snapshot(self, name):
        out = os.path.join(self.station.root, name)
        self.station.snapshot(out)
        return read_png_rgb(out)[2][TOP_LINES:]

    def bar(self, name):
        """The button bar's labels: which screen is shown."""
        return self.snapshot(name)[BAR_TOP - TOP_LINES:]

    def test_5_a_console_press_is_the_panels_press(self):
        s = self.station
        c = self.connect()

        def press(button, hold=0.0):
            c.json({"press": {"button": button, "down": True}})
            if hold:
                time.sleep(hold)
            c.json({"press": {"button": button, "down": False}})

        def shows(bar, what):
            s.wait_until(lambda: self.bar("bar.png") == bar, what, timeout=20)

        main = self.bar("main.png")
        press(5)  # SET: the parameter menu
        s.wait_until(lambda: self.bar("bar.png") != main, "the console's SET press", timeout=20)
        console = self.snapshot("menu-console.png")
        s.ctl("button", "press", "1")  # BACK, on the bench's panel
        shows(main, "back to the main screen")
        s.ctl("button", "press", "5")
        s.wait_until(lambda: self.bar("bar.png") != main, "the bench's SET press", timeout=20)
        self.assertEqual(self.snapshot("menu-bench.png"), console, "the same screen from both presses")
        press(1)
        shows(main, "BACK from the console")
        # A long press, held past the panel's long-press time: MEM held is
        # the memory table, as the bench's own hold shows it.
        press(1, hold=1.6)
        s.wait_until(lambda: self.bar("bar.png") != main, "the memory table", timeout=20)
        table = self.snapshot("table-console.png")
        press(1)
        shows(main, "back from the table")
        s.ctl("button", "hold", "1", "1.6")
        s.wait_until(lambda: self.bar("bar.png") != main, "the bench's long press", timeout=20)
        self.assertEqual(self.snapshot("table-bench.png"), table, "the same table from both long presses")
        s.ctl("button", "press", "1")
        shows(main, "back to the main screen at the end")

    def test_6_the_panel_view_rebuilds_the_screen(self):
        s = self.station
        c = self.connect()
        c.json({"panel": True})
        size = c.message("panel")
        width, height = size["width"], size["height"]
        screen = [bytearray(width * 3) for _ in range(height)]
        covered = set()

        def paint(b0, payload):
            if b0 != 0x82 or payload[:2] != b"PN":
                return None
            x, y, w, h = struct.unpack(">HHHH", payload[2:10])
            png = payload[10:]
            path = os.path.join(s.root, "rect.png")
            with open(path, "wb") as f:
                f.write(png)
            pw, ph, rows = read_png_rgb(path)
            self.assertEqual((pw, ph), (w, h))
            for r in range(h):
                screen[y + r][3 * x:3 * (x + w)] = rows[r]
                for tx in range(x, x + w, 16):
                    covered.add((tx, y + r))
            return len(covered) >= (width // 16) * height
        c.until(paint, "rectangles that cover the whole screen")
        # Then only what changes: the needles under a carrier.
        s.ctl("amp", "drive", "30")
        self.addCleanup(s.ctl, "amp", "drive", "0")
        deadline = time.monotonic() + 3
        rects = []
        while time.monotonic() < deadline:
            try:
                b0, payload = c.frame(deadline - time.monotonic())
            except socket.timeout:
                break
            if payload[:2] == b"PN":
                rects.append(struct.unpack(">HHHH", payload[2:10]))
                paint(b0, payload)
        self.assertTrue(rects, "the moving needles were sent")
        self.assertLess(sum(w * h for _, _, w, h in rects) / 3, width * height, "not the whole screen each time")
        s.ctl("amp", "drive", "0")
        c.json({"panel": False})

    def test_7_remote_control_off(self):
        s = self.station
        s.write("opt/set/remote_control.txt", "off\n")
        self.addCleanup(os.remove, s.path("opt/set/remote_control.txt"))
        c = Console(self.port)
        self.addCleanup(c.close)
        self.assertFalse(c.message("control", lambda v: "remote" in v)["remote"])
        c.json({"press": {"button": 5, "down": True}})
        self.assertEqual(c.message("control", lambda v: "done" in v)["message"],
                         "remote control is off at the station")
        c.json({"control": "standby"})
        self.assertEqual(c.message("control", lambda v: v.get("done") == "standby")["message"],
                         "remote control is off at the station")
        self.assertIn("bypass 0", self.amp_state())

    def test_9_station_shutdown_releases(self):
        # Last: it stops the suite's station.
        c = self.connect()
        c.json({"ptt": True})
        self.wait_tx(True, "keyed by PTT")
        # The service keyboard's exit key: the station's orderly end.
        self.station.ctl("key", "F12")
        self.wait_tx(False, "released as the station shuts down")
        self.assertEqual([t for _, t in self.cat_wire()][-1], "RX;")
        self.station.wait_until(lambda: "remote transmission released" in self.syslog(), "the release's log line")
        self.assertIn("RX; on the CAT relay (the client's connection ended: station shutdown)",
                      self.released_line())


if __name__ == "__main__":
    unittest.main()
