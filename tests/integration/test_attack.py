"""Hostile clients against the remote server of a bench station, on
loopback only and bounded in count and time: a client reset while it waits
in the backlog, a storm of connects a third of which end with a reset, a
client dripping its upgrade request, one dripping its password frame, and
an authorised client that stops reading. After each the next honest client
is served, and all along the service manager's watchdog keeps getting its
pings (the test is the manager, as in test_watchdog): the server was never
stuck, and the supervisor never held.

Each case prints its figures ("attack: ...") on standard error."""

import socket
import struct
import sys
import threading
import time
import unittest

from benchlib import StationCase, free_port
from notifylib import Managed, PingLog
from test_remote import RawClient, legacy_request, legacy_response

PASSPHRASE = "Xw3kT8q"
# As the unit file has it: a manager restarts the program after this long
# without a ping.
WATCHDOG_S = 8.0
# The server's deadlines, counted from the accept.
REQUEST_DEADLINE_S = 5.0
PASSWORD_DEADLINE_S = 10.0
# What a loaded machine may add to a deadline before the next client is
# served; far below the time a dripping client held the slot before.
MARGIN_S = 10.0
DRIP_S = 0.5
# No attack runs longer than this.
ATTACK_MAX_S = 45.0


def figure(text):
    sys.stderr.write("attack: %s\n" % text)
    sys.stderr.flush()


def reset_close(sock):
    """Closes with RST instead of FIN."""
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    sock.close()


def small_window_client(port):
    """A raw client whose receive buffer is small from its connect on: what
    the server sends piles up at the server, whose bound is what counts."""
    c = RawClient.__new__(RawClient)
    c.sock, c.pending = socket.socket(), b""
    c.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    c.sock.settimeout(30)
    c.sock.connect(("127.0.0.1", port))
    return c


class Dripper(threading.Thread):
    """Sends first at once, then rest one byte every DRIP_S, until the
    server ends the connection or ATTACK_MAX_S passes; held is how long
    the server kept it."""

    def __init__(self, port, first, rest, handshake=False):
        super().__init__(daemon=True)
        self.client = RawClient(port)
        self.connected = time.monotonic()
        self.first, self.rest, self.handshake = first, rest, handshake
        self.started = threading.Event()
        self.held = None
        self.dripped = 0

    def run(self):
        try:
            if self.handshake:
                assert self.client.handshake(self.first) == legacy_response()
            else:
                self.client.send(self.first)
            self.started.set()
            for byte in self.rest:
                if time.monotonic() - self.connected > ATTACK_MAX_S:
                    return
                time.sleep(DRIP_S)
                self.client.send(bytes([byte]))
                self.dripped += 1
                self.client.sock.settimeout(0.01)
                try:
                    if self.client.sock.recv(4096) == b"":
                        break
                except socket.timeout:
                    pass
        except (BrokenPipeError, ConnectionResetError):
            pass
        finally:
            self.held = time.monotonic() - self.connected
            self.started.set()
            self.client.close()


class Attack(StationCase):
    @classmethod
    def setUpClass(cls):
        cls.port = free_port()
        cls.managed = Managed(WATCHDOG_S, setup_txt="Passphrase: %s\nTcpPort: %d\nWebSocket: 1\n"
                              % (PASSPHRASE, cls.port))
        cls.manager, cls.station = cls.managed.manager, cls.managed.station
        if cls.manager.receive(180) is None:
            raise AssertionError("hfamp never said it was ready")
        cls.pings = PingLog(cls.manager)
        cls.station.wait_for("var/log/syslog.log", "Listening on port %d" % cls.port, timeout=60)

    @classmethod
    def tearDownClass(cls):
        cls.pings.stop()
        cls.managed.close()
        super().tearDownClass()

    def setUp(self):
        self.mark = len(self.station.read("var/log/syslog.log"))
        self.start = time.monotonic()

    def tearDown(self):
        # The whole case long, the watchdog would never have restarted it.
        silence = self.pings.longest_silence(self.start)
        self.assertLess(silence, WATCHDOG_S, "no watchdog ping for %.1f s" % silence)
        log = self.syslog()
        self.assertNotIn("Wsocket ended", log)
        self.assertNotIn("watchdog: the remote server made no progress", log)

    def syslog(self):
        return self.station.read("var/log/syslog.log")[self.mark:]

    def wait_log(self, text, timeout=30.0):
        self.station.wait_until(lambda: text in self.syslog(), "%r in the system log" % text, timeout)

    def served(self, timeout=30.0, status_frames=1):
        """An honest legacy client, from its connect: handshake, password,
        status frames. Returns the seconds until its first status frame."""
        start = time.monotonic()
        c = RawClient(self.port)
        try:
            c.sock.settimeout(timeout)
            c.send(legacy_request(self.port))
            self.assertEqual(c.handshake(b""), legacy_response())
            c.text(PASSPHRASE)
            c.tagged(b"ST", timeout=timeout)
            first = time.monotonic() - start
            for _ in range(status_frames - 1):
                _, payload = c.tagged(b"ST", timeout=10)
                self.assertEqual(len(payload), 60)
            return first
        finally:
            c.close()

    def test_a_client_reset_in_the_backlog_costs_only_its_connection(self):
        a = RawClient(self.port)
        a.send(b"GET / HTTP/1.1\r\n")
        self.wait_log("Received 16 bytes GET / HTTP/1.1")
        b = socket.create_connection(("127.0.0.1", self.port), timeout=10)
        reset_close(b)
        a.close()
        self.wait_log("inet_ntoa error 107")
        took = self.served()
        figure("reset in the backlog: the next client served %.2f s after its connect" % took)

    def test_a_storm_of_connects_a_third_of_them_reset(self):
        count, threads = 300, 6
        outcome = {"closed": 0, "reset": 0, "refused": 0, "timed out": 0}
        lock = threading.Lock()
        end = time.monotonic() + ATTACK_MAX_S

        def storm(first):
            made = 0
            for _ in range(first, count, threads):
                if time.monotonic() > end:
                    return
                try:
                    s = socket.create_connection(("127.0.0.1", self.port), timeout=2)
                except ConnectionRefusedError:
                    kind = "refused"
                except (socket.timeout, OSError):
                    kind = "timed out"
                else:
                    # A third of each thread's connections, its first among them.
                    kind = "reset" if made % 3 == 0 else "closed"
                    made += 1
                    if kind == "reset":
                        reset_close(s)
                    else:
                        s.close()
                with lock:
                    outcome[kind] += 1

        workers = [threading.Thread(target=storm, args=(n,)) for n in range(threads)]
        for w in workers:
            w.start()
        for w in workers:
            w.join()
        took = self.served(timeout=60)
        lost = self.syslog().count("inet_ntoa error")
        figure("storm of %d connects in %.1f s: %s; %d reset clients were lost in the backlog; "
               "the next client served %.2f s after its connect"
               % (sum(outcome.values()), time.monotonic() - self.start, outcome, lost, took))
        self.assertEqual(outcome["refused"], 0, outcome)
        self.assertGreater(outcome["reset"], 0, outcome)

    def drip_then_serve(self, dripper, deadline, what):
        dripper.start()
        self.assertTrue(dripper.started.wait(30))
        self.wait_log("Connected by")
        took = self.served(timeout=deadline + MARGIN_S)
        dripper.join(ATTACK_MAX_S + 10)
        self.wait_log("%s not in" % what)
        return took

    def test_a_client_dripping_its_upgrade_request_is_cut_at_the_deadline(self):
        request = legacy_request(self.port)
        dripper = Dripper(self.port, request[:16], request[16:])
        took = self.drip_then_serve(dripper, REQUEST_DEADLINE_S, "the whole upgrade request")
        figure("upgrade request dripped a byte every %.1f s: held %.2f s (%d bytes dripped), "
               "the honest client behind it served %.2f s after its connect"
               % (DRIP_S, dripper.held, dripper.dripped, took))
        self.assertLess(dripper.held, REQUEST_DEADLINE_S + MARGIN_S)

    def test_a_client_dripping_its_password_frame_is_cut_at_the_deadline(self):
        key = b"\x11\x22\x33\x44"
        frame = bytes([0x81, 125]) + key + bytes(b ^ key[i % 4] for i, b in enumerate(b"p" * 125))
        dripper = Dripper(self.port, legacy_request(self.port), frame, handshake=True)
        took = self.drip_then_serve(dripper, PASSWORD_DEADLINE_S, "the password frame")
        figure("password frame dripped a byte every %.1f s: held %.2f s (%d bytes dripped), "
               "the honest client behind it served %.2f s after its connect"
               % (DRIP_S, dripper.held, dripper.dripped, took))
        self.assertLess(dripper.held, PASSWORD_DEADLINE_S + MARGIN_S)
        # Only the honest client's.
        self.assertEqual(self.syslog().count("password accepted"), 1)

    def test_a_client_that_stops_reading_is_freed_within_seconds(self):
        c = small_window_client(self.port)
        self.assertEqual(c.handshake(legacy_request(self.port)), legacy_response())
        c.text(PASSPHRASE)
        c.tagged(b"ST")
        # From here it reads nothing, and keeps its read side alive with
        # heartbeats, each of which the server answers.
        stopped = time.monotonic()
        sent = 0
        try:
            while time.monotonic() - stopped < ATTACK_MAX_S and "the client has read nothing" not in self.syslog():
                for _ in range(50):
                    c.binary(b"HB" + struct.pack(">II", sent, 0))
                    sent += 1
                time.sleep(0.1)
        except (BrokenPipeError, ConnectionResetError):
            pass
        freed = time.monotonic() - stopped
        c.close()
        self.wait_log("the client has read nothing", timeout=5)
        self.assertIn("the client reads too slowly", self.syslog())
        # The supervisor's frames go on to the next client.
        took = self.served(status_frames=5)
        figure("a client that stopped reading (%d heartbeats sent meanwhile) was freed %.2f s later; "
               "the next client served %.2f s after its connect, five status frames in a row"
               % (sent, freed, took))
        self.assertLess(freed, ATTACK_MAX_S)


if __name__ == "__main__":
    unittest.main()
