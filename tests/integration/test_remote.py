"""The remote station server against the bench: a standard WebSocket client
(Debian's python3-websockets) and a raw-socket client that speaks the legacy
client's forms byte for byte; status frames at the tick, heartbeat and
configuration echoes, the bank step, ping and close; and every refusal, each
followed by an honest client that is served."""

import asyncio
import base64
import hashlib
import http.server
import json
import os
import shutil
import socket
import struct
import subprocess
import tempfile
import threading
import time
import unittest
from datetime import datetime

import websockets

from benchlib import Station, StationCase, free_port, remote_session

PASSPHRASE = "Rk7vQ2x"
# A logged-in client that sends nothing for this long is closed.
SILENCE_LIMIT = 0.9
SILENCE_MARGIN = 3.0
GUID = b"258EAFA5-E914-47DA-95CA-C5AB0DC85B11"
KEY = "dGhlIHNhbXBsZSBub25jZQ=="


def accept_for(key):
    return base64.b64encode(hashlib.sha1(key.encode() + GUID).digest()).decode()


def legacy_request(port, key=KEY):
    return ("GET / HTTP/1.1\r\n"
            "Host: 127.0.0.1:%d\r\n"
            "Sec-WebSocket-Version: 13\r\n"
            "Sec-WebSocket-Protocol: chat\r\n"
            "Sec-WebSocket-Key: %s\r\n"
            "Connection: keep-alive, Upgrade\r\n"
            "Upgrade: websocket\r\n"
            "\r\n" % (port, key)).encode()


def legacy_response(key=KEY):
    return ("HTTP/1.1 101 Switching Protocols\r\n"
            "Upgrade: websocket\r\n"
            "Connection: Upgrade\r\n"
            "Sec-WebSocket-Accept: %s\r\n"
            "Sec-WebSocket-Protocol: chat\r\n\r\n" % accept_for(key)).encode()


def cf_payload(head=b"\x07\x09", bitrate=24000, compress=1, server_us=20000, client_us=10000, depth=12):
    return b"CF" + head + struct.pack(">iiiii", bitrate, compress, server_us, client_us, depth)


class RawClient:
    """A client on a plain TCP socket: the legacy client's frames (text with
    four key bytes and the mask bit clear, binary unmasked) or RFC 6455
    masked frames."""

    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=30)
        self.pending = b""

    def close(self):
        self.sock.close()

    def send(self, data):
        self.sock.sendall(data)

    def handshake(self, request):
        self.send(request)
        while b"\r\n\r\n" not in self.pending:
            chunk = self.sock.recv(4096)
            if not chunk:
                raise AssertionError("closed during the handshake: %r" % self.pending)
            self.pending += chunk
        end = self.pending.index(b"\r\n\r\n") + 4
        response, self.pending = self.pending[:end], self.pending[end:]
        return response

    def text(self, text, key=b"\x11\x22\x33\x44"):
        data = text.encode() if isinstance(text, str) else text
        masked = bytes(b ^ key[i % 4] for i, b in enumerate(data))
        self.send(bytes([0x81, len(data)]) + key + masked)

    def binary(self, payload):
        if len(payload) <= 125:
            self.send(bytes([0x82, len(payload)]) + payload)
        else:
            self.send(bytes([0x82, 126]) + struct.pack(">H", len(payload)) + payload)

    def masked(self, b0, payload, mask=b"\xa1\xb2\xc3\xd4"):
        n = len(payload)
        if n <= 125:
            head = bytes([b0, 0x80 | n])
        elif n <= 0xFFFF:
            head = bytes([b0, 0x80 | 126]) + struct.pack(">H", n)
        else:
            head = bytes([b0, 0x80 | 127]) + struct.pack(">Q", n)
        self.send(head + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(payload)))

    def _need(self, n, deadline):
        while len(self.pending) < n:
            self.sock.settimeout(max(0.05, deadline - time.monotonic()))
            chunk = self.sock.recv(65536)
            if not chunk:
                raise EOFError()
            self.pending += chunk

    def frame(self, timeout=10.0):
        """(b0, payload) of the next server frame."""
        deadline = time.monotonic() + timeout
        self._need(2, deadline)
        b0, b1 = self.pending[0], self.pending[1]
        if b1 & 0x80:
            raise AssertionError("the server masked a frame")
        at, n = 2, b1
        if b1 == 126:
            self._need(4, deadline)
            n, at = struct.unpack(">H", self.pending[2:4])[0], 4
        elif b1 == 127:
            self._need(10, deadline)
            n, at = struct.unpack(">Q", self.pending[2:10])[0], 10
        self._need(at + n, deadline)
        payload = self.pending[at:at + n]
        self.pending = self.pending[at + n:]
        return b0, payload

    def tagged(self, tag, timeout=10.0, keep_alive=True):
        """The payload of the next frame with that tag, skipping others; sends
        the keep-alive while it waits, as a client must within 0.9 s."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if keep_alive:
                self.binary(b"CAXX;")
            b0, payload = self.frame(deadline - time.monotonic())
            if payload[:2] == tag or (not isinstance(tag, bytes) and b0 == tag):
                return b0, payload
        raise AssertionError("no %r frame" % tag)

    def closed_by_server(self, timeout=20.0):
        """True when the server ends the connection within timeout."""
        deadline = time.monotonic() + timeout
        try:
            while time.monotonic() < deadline:
                self.sock.settimeout(max(0.05, deadline - time.monotonic()))
                if not self.sock.recv(65536):
                    return True
        except (ConnectionResetError, BrokenPipeError):
            return True
        except socket.timeout:
            return False
        return False


class RemoteCase(StationCase):
    passphrase = PASSPHRASE

    @classmethod
    def setUpClass(cls):
        cls.port = free_port()
        cls.station = Station(setup_txt="Passphrase: %s\nTcpPort: %d\nWebSocket: 1\nNumBanco: 0\nMAXbank: 3\n"
                              % (cls.passphrase, cls.port))
        cls.station.wait_for("var/log/syslog.log", "Listening on port %d" % cls.port, timeout=120)

    def setUp(self):
        self.mark = len(self.station.read("var/log/syslog.log"))

    def syslog(self):
        return self.station.read("var/log/syslog.log")[self.mark:]

    def wait_log(self, text, timeout=30.0):
        self.station.wait_until(lambda: text in self.syslog(), "%r in the system log" % text, timeout)
        return self.syslog()

    def session_log(self):
        """The system log from this test's client let in: the previous
        test's client may still be ending after the mark, and the server
        takes the next client only once it has."""
        log = self.syslog()
        start = log.find("password accepted")
        return log[start:] if start >= 0 else ""

    def wait_session_closed(self, timeout=30.0):
        self.station.wait_until(lambda: "TCP closed" in self.session_log(), "this client's end in the system log",
                                timeout)
        return self.session_log()

    def legacy_client(self):
        c = RawClient(self.port)
        self.assertEqual(c.handshake(legacy_request(self.port)), legacy_response())
        return c

    def assert_served(self):
        """An honest legacy client gets status frames."""
        c = self.legacy_client()
        try:
            c.text(PASSPHRASE)
            _, payload = c.tagged(b"ST", timeout=30)
            self.assertEqual(len(payload), 60)
        finally:
            c.close()


class RemoteServer(RemoteCase):
    def test_standard_client_status_heartbeat_config_bank_ping_close(self):
        port = self.port
        station = self.station

        async def body(ws):
            # No protocol asked, none named (a browser would fail otherwise).
            self.assertIsNone(ws.subprotocol)

            async def next_tagged(tag):
                while True:
                    m = await asyncio.wait_for(ws.recv(), 10)
                    if isinstance(m, bytes) and m[:2] == tag:
                        return m

            stamps = []
            for _ in range(10):
                self.assertEqual(len(await next_tagged(b"ST")), 60)
                stamps.append(time.monotonic())
            # At the supervisor's tick, not in a burst.
            self.assertGreater(stamps[-1] - stamps[0], 0.1)

            mine = os.urandom(8)
            await ws.send(b"HB" + mine)
            hb = await next_tagged(b"HB")
            self.assertEqual(len(hb), 18)
            self.assertEqual(hb[10:], mine)
            sec, usec = struct.unpack(">II", hb[2:10])
            self.assertLess(abs(sec - time.time()), 60)
            self.assertLess(usec, 1000000)

            cf = cf_payload()
            await ws.send(cf)
            self.assertEqual(await next_tagged(b"CF"), b"CF" + cf[2:20])

            before = station.read("opt/set/setup.txt")
            self.assertIn("NumBanco: 0", before)
            await ws.send(b"STRUMOBANK")
            for _ in range(100):
                if "NumBanco: 1" in station.read("opt/set/setup.txt"):
                    break
                await asyncio.sleep(0.1)
            self.assertIn("NumBanco: 1", station.read("opt/set/setup.txt"))

            pong = await ws.ping(b"are you there")
            await asyncio.wait_for(pong, 10)
            return ws

        # The session closes the connection as it ends.
        ws = remote_session(port, PASSPHRASE, body)
        self.assertEqual(ws.close_code, 1000)
        log = self.syslog()
        self.assertIn("password accepted", log)
        self.assertIn("close from the client", log)
        self.assertNotIn(PASSPHRASE, log)
        # The bank step saved through the remounts.
        cmds = station.lines("var/log/commands.log")
        self.assertIn("mount -o remount defaults,rw /opt/set", cmds)
        self.assertEqual(station.read("var/bench/optset.state").strip(), "ro")
        self.assertIn("ChangeBanco\n", station.read("var/log/hfamp.stderr"))

    @unittest.skipUnless(shutil.which("chromium"), "no Chromium")
    def test_browser_page_is_a_remote_client(self):
        # The page reports what it got by loading http://127.0.0.1:REPORT/what.
        heard = []

        class Report(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                heard.append(self.path[1:])
                self.send_response(204)
                self.end_headers()

            def log_message(self, *args):
                pass

        report = http.server.HTTPServer(("127.0.0.1", 0), Report)
        threading.Thread(target=report.serve_forever, daemon=True).start()
        page = os.path.join(os.path.dirname(os.path.abspath(__file__)), "remote_page.html")
        url = "file://%s?port=%d&report=%d&pass=%s" % (page, self.port, report.server_address[1], PASSPHRASE)
        profile = tempfile.mkdtemp(prefix="hfamp-chromium.")
        browser = subprocess.Popen(["chromium", "--headless", "--no-sandbox", "--disable-gpu",
                                    "--user-data-dir=" + profile, url],
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            self.station.wait_until(lambda: "hb-18" in heard and "st-60" in heard,
                                    "the page's heartbeat echo and status frames (heard %r)" % heard, timeout=60)
            self.assertNotIn("error", heard)
        finally:
            browser.kill()
            browser.wait()
            report.shutdown()
            report.server_close()
            shutil.rmtree(profile, ignore_errors=True)
        self.wait_log("TCP closed")

    def test_standard_client_asking_for_the_protocol_gets_it(self):
        port = self.port

        async def session():
            async with websockets.connect("ws://127.0.0.1:%d/" % port, subprotocols=["chat"], open_timeout=30,
                                          ping_interval=None) as ws:
                self.assertEqual(ws.subprotocol, "chat")
                await ws.send(PASSPHRASE)
                while True:
                    m = await asyncio.wait_for(ws.recv(), 10)
                    if m[:2] == b"ST":
                        return m

        self.assertEqual(len(asyncio.run(session())), 60)

    def test_legacy_client_byte_for_byte(self):
        c = self.legacy_client()
        try:
            c.text(PASSPHRASE, key=b"\x9c\x00\xff\x31")
            b0, status = c.tagged(b"ST")
            self.assertEqual(b0, 0x82)
            self.assertEqual(len(status), 60)
            mine = b"\x00\x01\x02\x03\xfc\xfd\xfe\xff"
            c.binary(b"HB" + mine)
            _, hb = c.tagged(b"HB")
            self.assertEqual(hb[10:], mine)
            cf = cf_payload(head=b"\xab\xcd", bitrate=0, compress=0, depth=10)
            c.binary(cf)
            _, echo = c.tagged(b"CF")
            self.assertEqual(echo, b"CF" + cf[2:20])
            # "SP" and the legacy 32-bit count form are read and ignored; a
            # later text frame too; the connection goes on.
            c.send(bytes([0x82, 127]) + struct.pack(">I", 2 + 2 + 20) + b"SP" + b"\x00" * 20)
            c.text("XY00012000345")
            c.binary(b"HB" + mine)
            _, hb = c.tagged(b"HB")
            self.assertEqual(hb[10:], mine)
        finally:
            c.close()
        self.assertIn("Receiving data", self.wait_log("TCP closed"))

    def test_standard_request_in_any_order_and_case_with_masked_frames(self):
        c = RawClient(self.port)
        try:
            key = "x3JJHMbDL1EzLkh9GBhXDw=="
            response = c.handshake(("GET /remote HTTP/1.1\r\n"
                                    "upgrade: WebSocket\r\n"
                                    "sec-websocket-key: %s\r\n"
                                    "CONNECTION: keep-alive, upgrade\r\n"
                                    "Sec-Websocket-Version: 13\r\n"
                                    "host: station\r\n"
                                    "\r\n" % key).encode())
            self.assertEqual(response, ("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
                                        "Connection: Upgrade\r\nSec-WebSocket-Accept: %s\r\n\r\n"
                                        % accept_for(key)).encode())
            c.masked(0x81, PASSPHRASE.encode())
            c.tagged(b"ST")
            # The 16-bit masked form, then a short one: the boundaries hold.
            c.masked(0x82, b"SP" + bytes(range(256)) * 2)
            mine = b"87654321"
            c.masked(0x82, b"HB" + mine)
            _, hb = c.tagged(b"HB", keep_alive=False)
            self.assertEqual(hb[10:], mine)
            c.masked(0x89, b"ping!")
            b0, pong = c.tagged(0x8A, keep_alive=False)
            self.assertEqual(pong, b"ping!")
            c.masked(0x88, struct.pack(">H", 1001))
            b0, close = c.tagged(0x88, keep_alive=False)
            self.assertEqual(close, struct.pack(">H", 1001))
            self.assertTrue(c.closed_by_server())
        finally:
            c.close()

    def test_remote_commands_refused_divider_and_ignored_words(self):
        c = self.legacy_client()
        try:
            c.text(PASSPHRASE)
            c.tagged(b"ST")
            for word in (b"RUMOFD", b"RUMOFD0", b"RUMOFD-4", b"RUMOFT07", b"RUMOAN", b"something else"):
                c.binary(b"ST" + word)
            c.binary(b"STRUMOFD6")
            c.tagged(b"ST")
        finally:
            c.close()
        log = self.wait_session_closed()
        self.assertEqual(log.count("RUMOFD refused"), 3, log)
        err = self.station.read("var/log/hfamp.stderr")
        self.assertIn("BUFFER Wsocket : RUMOFD6\n", err)
        self.assertIn("BUFFER Wsocket : something else\n", err)

    def test_console_spectrum_off_and_the_divider_on_the_serial_link(self):
        """A console's spectrum: the divider counts the serial link's lines
        (10 a second), "off" sends none, and a divider out of range is
        refused and said."""

        async def body(ws):
            async def take(seconds):
                lines, texts = 0, []
                end = time.monotonic() + seconds
                while time.monotonic() < end:
                    try:
                        m = await asyncio.wait_for(ws.recv(), 0.2)
                    except asyncio.TimeoutError:
                        continue
                    if isinstance(m, str):
                        texts.append(json.loads(m))
                    elif m[:2] == b"SP" and m[6:10] == b"\0\0\0\0":
                        lines += 1
                return lines, texts

            await ws.send(b"STRUMOFT00")
            await ws.send('{"divide":1}')
            await take(1)
            every, _ = await take(4)
            await ws.send('{"divide":10}')
            await take(1.5)
            tenth, _ = await take(4)
            await ws.send('{"spectrum":"off"}')
            _, texts = await take(0.5)
            off, later = await take(2)
            texts += later
            await ws.send('{"divide":0}')
            _, refused = await take(1)
            return every, tenth, off, texts, refused

        every, tenth, off, texts, refused = remote_session(self.port, PASSPHRASE, body)
        self.assertGreaterEqual(every, 20)
        self.assertGreaterEqual(tenth, 1)
        self.assertLessEqual(tenth, every / 3, (every, tenth))
        self.assertEqual(off, 0)
        self.assertIn({"spectrum": {"source": "off", "divide": 10}}, texts)
        self.assertIn({"refused": {"command": "divide", "why": "the divider is a whole number from 1 to 1000"}},
                      refused)

    def test_reboot_word_runs_reboot(self):
        c = self.legacy_client()
        try:
            c.text(PASSPHRASE)
            c.tagged(b"ST")
            c.binary(b"STRUMORB")
            self.station.wait_until(lambda: "reboot" in self.station.lines("var/log/commands.log"),
                                    "the reboot command", timeout=30)
        finally:
            c.close()
        self.assert_served()

    # The refusals: each ends the connection, logged, and the next honest
    # client is served.

    def test_refused_wrong_password(self):
        c = self.legacy_client()
        try:
            c.text(PASSPHRASE + "x")
            self.assertTrue(c.closed_by_server())
        finally:
            c.close()
        self.wait_log("password refused")
        self.assert_served()
        log = self.syslog()
        self.assertNotIn(PASSPHRASE, log)
        # Guessing costs time: the next password from the same address is
        # checked some 2 s later (a lower bound, whatever the machine's pace).
        lines = log.splitlines()
        refused = next(l for l in lines if l.endswith("password refused"))
        after = [l for l in lines[lines.index(refused):] if l.endswith(" password accepted")][0]
        stamp = lambda l: datetime.strptime(l[:23], "%Y-%m-%d %H:%M:%S.%f")
        self.assertGreaterEqual((stamp(after) - stamp(refused)).total_seconds(), 1.9)

    def test_refused_frames_before_the_password(self):
        before = self.station.read("opt/set/setup.txt")
        for frame in (b"STRUMOBANK", b"CAFA;", b"SC\x01\x02", cf_payload()):
            c = self.legacy_client()
            try:
                c.binary(frame)
                self.assertTrue(c.closed_by_server(), frame)
            finally:
                c.close()
        # Masked (a standard client's) as well.
        c = self.legacy_client()
        try:
            c.masked(0x82, b"STRUMOBANK")
            self.assertTrue(c.closed_by_server())
        finally:
            c.close()
        self.assertEqual(self.syslog().count("frame 82 before the password"), 5)
        self.assertEqual(self.station.read("opt/set/setup.txt"), before)
        self.assert_served()

    def test_refused_oversize_frames(self):
        # Past the longest raw chunk the settings allow (960 frames).
        for frame in (bytes([0x82, 126]) + struct.pack(">H", 4000) + b"SO" + b"\x00" * 3998,
                      bytes([0x82, 127]) + struct.pack(">I", 70000),
                      bytes([0x82, 0x80 | 127]) + struct.pack(">Q", 1 << 40) + b"mask"):
            c = self.legacy_client()
            try:
                c.text(PASSPHRASE)
                c.tagged(b"ST")
                c.send(frame)
                self.assertTrue(c.closed_by_server(), frame[:12])
            finally:
                c.close()
        self.assertEqual(self.syslog().count("beyond the receive buffer"), 3)
        self.assert_served()

    def test_refused_text_length_that_disagrees_with_the_bytes(self):
        c = self.legacy_client()
        try:
            c.text(PASSPHRASE)
            c.tagged(b"ST")
            # B1 says 126 bytes of text; the 16-bit length gives 10 bytes.
            c.send(bytes([0x81, 126]) + struct.pack(">H", 10) + b"\x00" * 10)
            self.assertTrue(c.closed_by_server())
        finally:
            c.close()
        self.wait_log("wrong message length: is 126 instead of 8")
        self.assert_served()

    def test_refused_half_handshake(self):
        c = RawClient(self.port)
        try:
            c.send(legacy_request(self.port)[:60])
            c.sock.shutdown(socket.SHUT_WR)
            self.assertTrue(c.closed_by_server())
        finally:
            c.close()
        self.wait_log("ended its stream during the handshake")
        self.assert_served()

    def test_refused_silence(self):
        c = self.legacy_client()
        try:
            c.text(PASSPHRASE)
            c.tagged(b"ST")
            c.binary(b"HB12345678")
            last = time.monotonic()
            # No frame from here on: 0.9 s later the server gives up. The
            # bound's margin is for a loaded machine; a rule ten times as
            # long would pass the deadline.
            self.assertTrue(c.closed_by_server(timeout=SILENCE_LIMIT + SILENCE_MARGIN))
            silent = time.monotonic() - last
            self.assertGreaterEqual(silent, SILENCE_LIMIT - 0.05, "closed before its 0.9 s of silence")
            self.assertLessEqual(silent, SILENCE_LIMIT + SILENCE_MARGIN)
        finally:
            c.close()
        self.wait_log("TCP read Error 2a 11")
        self.assert_served()

    def test_cat_text_without_a_cat_port_is_dropped_and_the_client_stays(self):
        c = self.legacy_client()
        try:
            c.text(PASSPHRASE)
            c.tagged(b"ST")
            for text in (b"CAFA;", b"CAIF;", b"CAMD;"):
                c.binary(text)
            # Still served: a heartbeat comes back, status goes on.
            c.binary(b"HB12345678")
            _, payload = c.tagged(b"HB")
            self.assertEqual(payload[10:], b"12345678")
            c.tagged(b"ST")
        finally:
            c.close()
        log = self.wait_session_closed()
        self.assertEqual(log.count("CAT text from the client dropped"), 1)
        self.assertNotIn("TCP read Error 7a", log)


class NoPassphrase(RemoteCase):
    passphrase = ""

    def test_empty_passphrase_lets_nobody_in(self):
        for attempt in ("", "anything", PASSPHRASE):
            c = self.legacy_client()
            try:
                c.text(attempt)
                self.assertTrue(c.closed_by_server(), attempt)
            finally:
                c.close()
        self.station.wait_until(lambda: self.syslog().count("TCP closed") == 3, "three connections ended")
        log = self.syslog()
        # Once per connection.
        self.assertEqual(log.count("no passphrase is set"), 3, log)
        self.assertEqual(log.count("Connected by"), 3, log)
        self.assertNotIn("password accepted", log)
        self.assertNotIn(PASSPHRASE, log)


if __name__ == "__main__":
    unittest.main()
