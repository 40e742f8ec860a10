"""Hostile clients against the remote server of a bench station, on
loopback only and bounded in count and time: a client reset while it waits
in the backlog, a storm of connects a third of which end with a reset, a
client dripping its upgrade request, one dripping its password frame, an
authorised client that stops reading, a crowd of idle reconnecting
connections and password guessers (with an honest client and a second
computer beside them), more connections from one address than it may hold,
and a flood of header lines. After each the next honest client is served,
and all along the service manager's watchdog keeps getting its pings (the
test is the manager, as in test_watchdog): the server was never stuck, and
the supervisor never held.

The crowd leaves from addresses of its own in 127.0.0.0/8, as other
computers would: the station bounds connections per source address.

Each case prints its figures ("attack: ...") on standard error."""

import asyncio
import os
import socket
import struct
import sys
import threading
import time
import unittest
from datetime import datetime

import websockets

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
# The goal for an honest client beside the crowd, and for a second
# computer's answer while an operator is served; a loaded machine may add
# the margin (before the front door: not served in 57 s).
GOAL_S = 3.0
GOAL_MARGIN_S = 7.0
# The station's bounds on connections that have not given the password.
PER_SOURCE_MAX = 8
WAITING_MAX = 4
REFUSAL_PAUSE_S = 2.0
FLOOD_S = 10.0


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


def client_from(address, port, timeout=30):
    """A raw client whose connection leaves from address (127.0.0.0/8)."""
    c = RawClient.__new__(RawClient)
    c.sock, c.pending = socket.socket(), b""
    c.sock.settimeout(timeout)
    c.sock.bind((address, 0))
    c.sock.connect(("127.0.0.1", port))
    return c


def ended(sock, timeout):
    """True when the peer ends the connection within timeout."""
    sock.settimeout(timeout)
    try:
        while sock.recv(65536):
            pass
        return True
    except (ConnectionResetError, BrokenPipeError):
        return True
    except socket.timeout:
        return False


class Crowd:
    """Idle connections that connect again as soon as they are dropped, and
    wrong-password guessers, each from an address of its own, until stop()."""

    def __init__(self, port, idle=5, guessers=3, first=2):
        self.port = port
        self.stopping = threading.Event()
        self.lock = threading.Lock()
        self.drops = 0
        self.guesses = 0
        self.threads = [threading.Thread(target=self.idle, args=("127.0.0.%d" % (first + i),), daemon=True)
                        for i in range(idle)]
        self.threads += [threading.Thread(target=self.guess, args=("127.0.0.%d" % (first + idle + i), i),
                                          daemon=True) for i in range(guessers)]

    def __enter__(self):
        for t in self.threads:
            t.start()
        return self

    def __exit__(self, *exc):
        self.stopping.set()
        for t in self.threads:
            t.join(30)

    def count(self, what):
        with self.lock:
            setattr(self, what, getattr(self, what) + 1)

    def idle(self, address):
        while not self.stopping.is_set():
            try:
                c = client_from(address, self.port, timeout=5)
            except OSError:
                continue
            try:
                while not self.stopping.is_set():
                    if ended(c.sock, 0.2):
                        self.count("drops")
                        break
            finally:
                c.close()

    def guess(self, address, n):
        attempt = 0
        while not self.stopping.is_set():
            attempt += 1
            try:
                c = client_from(address, self.port, timeout=30)
            except OSError:
                continue
            try:
                if c.handshake(legacy_request(self.port)) == legacy_response():
                    c.text("guess-%d-%d" % (n, attempt))
                    if ended(c.sock, 30):
                        self.count("guesses")
            except (OSError, AssertionError):
                pass
            finally:
                c.close()

    def at_work(self, station):
        """Waits until every idle connection was dropped at its deadline at
        least once and came back, and every guesser was refused; False
        when that never happened (the figures are still taken)."""
        try:
            station.wait_until(lambda: self.drops >= 5 and self.guesses >= 3, "the crowd at work", timeout=60)
            return True
        except AssertionError:
            return False


class Operator(threading.Thread):
    """An honest legacy client, served: reads its status frames (stamping
    each) and sends the frame it owes the station, until stop()."""

    def __init__(self, port, passphrase):
        super().__init__(daemon=True)
        self.client = RawClient(port)
        self.client.sock.settimeout(30)
        connected = time.monotonic()
        self.client.send(legacy_request(port))
        assert self.client.handshake(b"") == legacy_response()
        self.client.text(passphrase)
        self.client.tagged(b"ST", timeout=30)
        self.served_after = time.monotonic() - connected
        self.admitted = time.time()
        self.stamps = [time.monotonic()]
        self.stopping = threading.Event()
        self.error = None

    def run(self):
        try:
            while not self.stopping.is_set():
                self.client.tagged(b"ST", timeout=10)
                self.stamps.append(time.monotonic())
        except Exception as e:  # reported by the test
            self.error = e

    def stop(self):
        self.stopping.set()
        self.join(30)
        self.client.close()

    def longest_gap(self, since):
        s = [t for t in self.stamps if t >= since]
        return max((b - a for a, b in zip(s, s[1:])), default=float("inf"))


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

    def served_or_none(self, timeout):
        """The seconds until an honest client's first status frame, or None
        when it was not served within timeout (said, for the figures)."""
        try:
            return self.served(timeout=timeout)
        except (AssertionError, OSError, EOFError):
            return None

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
        # Reset before the door took it (its address is gone) or just after
        # (its first read fails): that connection only, logged.
        self.station.wait_until(lambda: "inet_ntoa error 107" in self.syslog() or
                                "TCP read error 104" in self.syslog(), "the reset connection's end")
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

    def test_idle_reconnecting_connections_and_guessers_keep_nobody_out(self):
        with Crowd(self.port) as crowd:
            at_work = crowd.at_work(self.station)
            took = self.served_or_none(GOAL_S + GOAL_MARGIN_S)
            figure("5 idle reconnecting connections (%d drops) and 3 guessers (%d refused): an honest client %s"
                   % (crowd.drops, crowd.guesses,
                      "not served in %.0f s" % (GOAL_S + GOAL_MARGIN_S) if took is None
                      else "served %.2f s after its connect" % took))
        self.assertTrue(at_work, "the idle connections were never dropped, or no guess was ever refused")
        self.assertIsNotNone(took)
        self.assertLess(took, GOAL_S + GOAL_MARGIN_S)
        log = self.syslog()
        self.assertIn("the whole upgrade request not in", log)
        self.assertIn("password refused", log)

    def test_a_second_computer_is_answered_while_an_operator_is_served(self):
        with Crowd(self.port) as crowd:
            self.assertTrue(crowd.at_work(self.station))
            before = time.time()
            operator = Operator(self.port, PASSPHRASE)
            operator.start()
            try:
                watched = time.monotonic()
                # The page, at once.
                start = time.monotonic()
                page = client_from("127.0.0.20", self.port)
                page.send(b"GET / HTTP/1.1\r\nHost: station\r\nAccept: text/html\r\n\r\n")
                answer = b""
                while True:
                    chunk = page.sock.recv(65536)
                    if not chunk:
                        break
                    answer += chunk
                page.close()
                page_s = time.monotonic() - start
                self.assertTrue(answer.startswith(b"HTTP/1.1 200 OK\r\n"), answer[:80])
                self.assertIn(b"<html", answer.lower())

                # A standard client: told busy, since when, and closed with 1013.
                async def standard():
                    began = time.monotonic()
                    async with websockets.connect("ws://127.0.0.1:%d/" % self.port, open_timeout=30,
                                                  ping_interval=None, local_addr=("127.0.0.21", 0)) as ws:
                        told = await asyncio.wait_for(ws.recv(), 30)
                        took = time.monotonic() - began
                        with self.assertRaises(websockets.ConnectionClosed):
                            await asyncio.wait_for(ws.recv(), 30)
                        return told, took, ws.close_code, ws.close_reason

                told, busy_s, code, reason = asyncio.run(standard())
                self.assertEqual((code, reason), (1013, "busy"))
                self.assertRegex(told, r'^\{"busy":\{"since":\d+\}\}$')
                since = int(told.split(":")[2].rstrip("}"))
                self.assertGreaterEqual(since, int(before) - 1)
                self.assertLessEqual(since, operator.admitted + 1)

                # A legacy client waits unanswered, as in the backlog...
                legacy = client_from("127.0.0.22", self.port)
                legacy.send(legacy_request(self.port))
                legacy.sock.settimeout(1.5)
                with self.assertRaises(socket.timeout):
                    legacy.sock.recv(1)
                # ...a few of them: the one past them is closed at once.
                others = [client_from("127.0.0.%d" % (23 + i), self.port) for i in range(WAITING_MAX - 1)]
                for o in others:
                    o.send(legacy_request(self.port))
                self.station.wait_until(lambda: self.syslog().count("waits: another operator is served")
                                        >= WAITING_MAX, "the legacy clients waiting")
                past = client_from("127.0.0.30", self.port)
                past.send(legacy_request(self.port))
                self.assertTrue(ended(past.sock, 10))
                past.close()
                self.wait_log("clients wait for the slot already")
                gap = operator.longest_gap(watched)
                frames = len([t for t in operator.stamps if t >= watched])
                self.assertIsNone(operator.error)
            finally:
                operator.stop()
            # ...and is served once the slot frees.
            freed = time.monotonic()
            legacy.sock.settimeout(30)
            self.assertEqual(legacy.handshake(b""), legacy_response())
            legacy.text(PASSPHRASE)
            legacy.tagged(b"ST", timeout=30)
            legacy_s = time.monotonic() - freed
            legacy.close()
            for o in others:
                o.close()
        figure("beside the crowd: the operator served %.2f s after its connect; a second computer's page in "
               "%.2f s, its standard client told busy in %.2f s; the operator's status frames meanwhile %d, "
               "the longest gap %.2f s; a waiting legacy client (one of %d) served %.2f s after the slot freed"
               % (operator.served_after, page_s, busy_s, frames, gap, WAITING_MAX, legacy_s))
        self.assertLess(page_s, GOAL_S + GOAL_MARGIN_S)
        self.assertLess(busy_s, GOAL_S + GOAL_MARGIN_S)
        # Status at the supervisor's tick (40 ms) all along.
        self.assertLess(gap, 2.0)
        self.assertIn("told busy", self.syslog())

    def test_more_connections_from_one_address_than_it_may_hold(self):
        held = [client_from("127.0.0.40", self.port) for _ in range(PER_SOURCE_MAX)]
        try:
            self.station.wait_until(lambda: self.syslog().count("Connected by 127.0.0.40") == PER_SOURCE_MAX,
                                    "its connections at the door")
            extra = client_from("127.0.0.40", self.port)
            self.assertTrue(ended(extra.sock, 10))
            extra.close()
            self.wait_log("connection from 127.0.0.40 refused: %d of its connections" % PER_SOURCE_MAX)
            # Another address is not touched by it.
            took = self.served()
        finally:
            for c in held:
                c.close()
        figure("%d idle connections from one address: the next one from it refused at once; "
               "a client from another address served %.2f s after its connect" % (PER_SOURCE_MAX, took))

    def test_guesses_in_parallel_from_one_address_are_checked_one_pause_apart(self):
        guessers = [client_from("127.0.0.60", self.port) for _ in range(3)]
        try:
            for g in guessers:
                self.assertEqual(g.handshake(legacy_request(self.port)), legacy_response())
            for i, g in enumerate(guessers):
                g.text("parallel-guess-%d" % i)
            for g in guessers:
                self.assertTrue(ended(g.sock, 30))
        finally:
            for g in guessers:
                g.close()
        self.station.wait_until(lambda: self.syslog().count("password refused") == 3, "three refusals")
        stamps = [datetime.strptime(l[:23], "%Y-%m-%d %H:%M:%S.%f") for l in self.syslog().splitlines()
                  if l.endswith(" password refused")]
        gaps = [(b - a).total_seconds() for a, b in zip(stamps, stamps[1:])]
        figure("3 guesses at once from one address: checked %s s apart" % ", ".join("%.2f" % g for g in gaps))
        # A lower bound, whatever the machine's pace.
        for gap in gaps:
            self.assertGreaterEqual(gap, REFUSAL_PAUSE_S - 0.1)

    def test_a_header_line_flood_is_bounded_in_the_log(self):
        log_path = self.station.path("var/log/syslog.log")
        size = os.path.getsize(log_path)
        with open(log_path, "rb") as f:
            f.seek(size)
            start_offset = f.tell()
        # 1023-byte lines (the longest the station reads as lines) of raw
        # control bytes, as fast as the station takes them, for FLOOD_S;
        # a client dropped at its deadline comes straight back.
        filler = b"\x1b[31m\x07\xff\rA"
        line = b"X-Flood: " + (filler * 200)[:1023 - 10] + b"\n"
        self.assertEqual(len(line), 1023)
        sent = connections = 0
        end = time.monotonic() + FLOOD_S
        while time.monotonic() < end:
            try:
                c = client_from("127.0.0.50", self.port, timeout=2)
            except OSError:
                continue
            connections += 1
            try:
                c.send(b"GET / HTTP/1.1\r\n")
                while time.monotonic() < end:
                    c.send(line * 16)
                    sent += 16 * len(line)
            except OSError:
                pass
            finally:
                c.close()
        took = FLOOD_S
        with open(log_path, "rb") as f:
            f.seek(start_offset)
            grown = f.read()
        figure("header-line flood for %.0f s (%d connections, %.1f MB sent): the system log grew %d bytes "
               "(%.1f kB/s)" % (took, connections, sent / 1e6, len(grown), len(grown) / took / 1000))
        self.wait_log("log lines of connections without the password left out")
        for raw in (b"\x1b", b"\x07", b"\xff", b"\r"):
            self.assertNotIn(raw, grown)
        self.assertIn(b"\\x1b[31m\\x07\\xff\\rA", grown)
        # A burst and the overall rate, with lines of at most some 600
        # bytes: far below the 327 kB/s the raw lines once made.
        self.assertLess(len(grown), 400 * 1000)
        self.assert_served_later()

    def assert_served_later(self):
        took = self.served()
        figure("the next honest client served %.2f s after its connect" % took)


if __name__ == "__main__":
    unittest.main()
