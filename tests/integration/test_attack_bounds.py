"""What a station keeps of what it is handed, on a bench station, loopback
only: huge files at every configuration path (many short lines, and a
sparse file of a gigabyte) are refused unread at start, each said once; the
TLS handshakes of clients that take no session ticket leave nothing behind
in the station (no session kept to resume), while a client's ticket still
resumes its session.

Each case prints its figures ("attack: ...") on standard error: the start's
time to the ready line and the controller's peak resident memory, and the
resident memory before and after the handshakes."""

import os
import socket
import ssl
import time

from benchlib import Station, StationCase, figure, free_port
from test_file_kinds import READERS

PASSPHRASE = "Hq4mZ8c"
# Every configuration file read at start (bank 0), with what its reader
# does without it; setup.txt apart (it is kept aside and the unit starts fresh).
CONFIG_PATHS = dict(READERS, **{"opt/set/tune_search.txt": "the complete search is used"})
SETUP = "opt/set/setup.txt"
# Many short lines, far beyond the bound of every kind (the largest, the
# tune memories', is 500 kB): each would be a row to read and trace.
SHORT_LINES_BYTES = 32 * 1024 * 1024
SPARSE_BYTES = 1 << 30
# No attack runs longer than this; the handshakes stop at the count first.
HANDSHAKES = 2000
ATTACK_MAX_S = 40.0


def controller_pid(station):
    """The pid of the hfamp the bench runs (its child)."""
    bench = station.proc.pid
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % name) as f:
                stat = f.read()
        except OSError:
            continue
        comm = stat[stat.index("(") + 1:stat.rindex(")")]
        ppid = int(stat[stat.rindex(")") + 2:].split()[1])
        if ppid == bench and comm == "hfamp":
            return int(name)
    return None


def memory_kb(pid, field):
    """A memory field of a process's status (VmRSS, VmHWM, RssAnon), in kB."""
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    raise AssertionError("no %s for %d" % (field, pid))


class HugeFilesCase(StationCase):
    """A station laid out with a huge file at every configuration path,
    made by fill(path); started, and timed to its ready line."""

    kind = None  # what fill() puts there, for the figures

    @classmethod
    def fill(cls, path):
        raise NotImplementedError

    @classmethod
    def setUpClass(cls):
        paths = list(CONFIG_PATHS) + [SETUP]

        def prepare(station):
            for rel in paths:
                cls.fill(station.path(rel))
            cls.sizes = {rel: os.path.getsize(station.path(rel)) for rel in paths}

        started = time.monotonic()
        cls.station = Station(prepare=prepare)
        cls.station.wait_output(r"^ready:", timeout=180)
        cls.ready_s = time.monotonic() - started
        pid = controller_pid(cls.station)
        cls.peak_kb = memory_kb(pid, "VmHWM") if pid else None
        figure("%s at %d configuration paths: ready %.1f s after the start, the controller's peak resident "
               "memory %s kB" % (cls.kind, len(cls.sizes), cls.ready_s, cls.peak_kb))

    def check_refused_unread(self):
        log = self.station.read("var/log/syslog.log")
        for rel, then in CONFIG_PATHS.items():
            line = "can't read /%s: too large (%d bytes); %s" % (rel, self.sizes[rel], then)
            self.assertEqual(log.count(line), 1, line)
            # Left where it was, whole, for the operator to see.
            self.assertEqual(os.path.getsize(self.station.path(rel)), self.sizes[rel], rel)
        self.assertIn("/%s is too large (%d bytes): kept as /%s.bad, the defaults are used"
                      % (SETUP, self.sizes[SETUP], SETUP), log)
        self.assertEqual(os.path.getsize(self.station.path(SETUP + ".bad")), self.sizes[SETUP])
        self.assertEqual(len(self.station.lines(SETUP)), 75, "a fresh settings file")
        # No row of them was read, so none was traced.
        trace = self.station.read("var/log/hfamp.stderr")
        for row in ("->t:1.00: 1", "->1,1,", "Filter 0 1,1", "LoadTabAtu Errore idx"):
            self.assertNotIn(row, trace)


class ShortLinesEverywhere(HugeFilesCase):
    kind = "32 MiB of short lines"

    @classmethod
    def fill(cls, path):
        with open(path, "w") as f:
            f.write("1 1\n" * (SHORT_LINES_BYTES // 4))

    def test_every_reader_refuses_its_file_unread_and_says_so_once(self):
        self.check_refused_unread()


class SparseGigabyteEverywhere(HugeFilesCase):
    kind = "a sparse 1 GiB file"

    @classmethod
    def fill(cls, path):
        with open(path, "w") as f:
            f.truncate(SPARSE_BYTES)

    def test_every_reader_refuses_its_file_unread_and_says_so_once(self):
        self.check_refused_unread()


# The base runs no station of its own.
del HugeFilesCase


class TlsSessions(StationCase):
    """An ordinary station: its start's figures, then the handshakes."""

    @classmethod
    def setUpClass(cls):
        cls.port = free_port()
        started = time.monotonic()
        cls.station = Station(setup_txt="Passphrase: %s\nTcpPort: %d\nWebSocket: 1\n" % (PASSPHRASE, cls.port))
        cls.station.wait_output(r"^ready:", timeout=180)
        ready_s = time.monotonic() - started
        cls.pid = controller_pid(cls.station)
        figure("ordinary files: ready %.1f s after the start, the controller's peak resident memory %s kB"
               % (ready_s, memory_kb(cls.pid, "VmHWM") if cls.pid else None))
        cls.station.wait_for("var/log/syslog.log", "Listening on port %d" % cls.port, timeout=60)
        cls.station.wait_for("var/log/syslog.log", "remote certificate SHA-256 fingerprint", timeout=60)

    contexts = {}

    def handshake(self, tickets, session=None):
        """One TLS 1.2 handshake and the console page through it; the
        client's session, whether the one offered was resumed, and the
        cipher suite."""
        ctx = self.contexts.get(tickets)
        if ctx is None:
            # One client each: a session is offered back through the context that made it.
            ctx = self.contexts[tickets] = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
            ctx.load_verify_locations(self.station.path("opt/set/remote.crt"))
            ctx.maximum_version = ssl.TLSVersion.TLSv1_2
            if not tickets:
                ctx.options |= ssl.OP_NO_TICKET
        raw = socket.create_connection(("127.0.0.1", self.port), timeout=30)
        with ctx.wrap_socket(raw, server_hostname="localhost", session=session) as s:
            # A browser's fetch of the console page: served, and the station ends the connection.
            s.sendall(b"GET / HTTP/1.1\r\nHost: localhost\r\n\r\n")
            page = b""
            while True:
                chunk = s.recv(65536)
                if not chunk:
                    break
                page += chunk
            self.assertTrue(page.startswith(b"HTTP/1.1 200"), page[:80])
            return s.session, s.session_reused, s.cipher()[0]

    def test_handshakes_without_tickets_leave_nothing_and_tickets_still_resume(self):
        self.assertIsNotNone(self.pid)
        # A session offered back resumes only from its ticket: the station keeps none.
        session, _, cipher = self.handshake(tickets=False)
        self.assertFalse(self.handshake(tickets=False, session=session)[1], "resumed from a session the station kept")
        self.assertIn(cipher, ("ECDHE-ECDSA-AES256-GCM-SHA384", "ECDHE-ECDSA-AES128-GCM-SHA256",
                               "ECDHE-ECDSA-CHACHA20-POLY1305"))
        session = self.handshake(tickets=True)[0]
        self.assertTrue(self.handshake(tickets=True, session=session)[1], "a ticket no longer resumes its session")

        # Measured after the first handshakes, which page the TLS library's code in.
        before = memory_kb(self.pid, "VmRSS"), memory_kb(self.pid, "RssAnon")
        started, done = time.monotonic(), 0
        while done < HANDSHAKES and time.monotonic() - started < ATTACK_MAX_S:
            self.handshake(tickets=False)
            done += 1
        after = memory_kb(self.pid, "VmRSS"), memory_kb(self.pid, "RssAnon")
        figure("%d TLS 1.2 handshakes without tickets in %.1f s: the controller's resident memory %d kB before, "
               "%d kB after (%+d kB; anonymous %+d kB)"
               % (done, time.monotonic() - started, before[0], after[0], after[0] - before[0], after[1] - before[1]))
        self.assertGreater(done, 100)
        # Still served: one more handshake, and its session not resumed.
        session = self.handshake(tickets=False)[0]
        self.assertFalse(self.handshake(tickets=False, session=session)[1])

    def test_a_tls_12_client_offering_only_cbc_suites_is_refused(self):
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
        ctx.check_hostname = False
        ctx.verify_mode = ssl.CERT_NONE
        ctx.maximum_version = ssl.TLSVersion.TLSv1_2
        ctx.set_ciphers("ECDHE-ECDSA-AES128-SHA256:ECDHE-ECDSA-AES256-SHA:ECDHE-ECDSA-AES128-SHA")
        raw = socket.create_connection(("127.0.0.1", self.port), timeout=30)
        with self.assertRaises(ssl.SSLError):
            with ctx.wrap_socket(raw):
                pass
        raw.close()

    def test_the_settings_file_with_the_password_is_for_the_station_alone(self):
        # Written by the test 0644 before the start: narrowed, and said.
        self.assertEqual(os.stat(self.station.path(SETUP)).st_mode & 0o777, 0o600)
        self.assertIn("/%s was readable by others (mode 0644): now 0600" % SETUP,
                      self.station.read("var/log/syslog.log"))
        self.assertEqual(os.stat(self.station.path("opt/set/remote.key")).st_mode & 0o777, 0o600)
        # And so after a save of it (the bank key saves setup.txt).
        text = self.station.read(SETUP)
        self.assertEqual(self.station.ctl("button", "press", "1")[0], 0)
        self.station.wait_until(lambda: self.station.read(SETUP) != text, "a save of setup.txt", timeout=60)
        self.assertEqual(os.stat(self.station.path(SETUP)).st_mode & 0o777, 0o600)
