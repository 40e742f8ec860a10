"""The service manager's watchdog against the bench. The test is the
manager: it hands hfamp a notification socket (NOTIFY_SOCKET, a real
datagram socket it reads) and a watchdog time (WATCHDOG_USEC), as systemd
does. hfamp says it is ready after start-up and pings from then on; when
one of the threads the pings vouch for (the supervisor, the amplifier link,
the remote server) stops making progress (stopped from outside with
ptrace, as a deadlock or a blocked read would hold it) the pings stop, and
they come back when it moves again."""

import ctypes
import os
import unittest

from benchlib import StationCase, free_port
from notifylib import Managed

WATCHDOG_S = 1.0
# hfamp pings every half watchdog time; a manager would have restarted it
# long before a silence of three whole watchdog times.
SILENCE_S = 3 * WATCHDOG_S

PTRACE_DETACH, PTRACE_SEIZE, PTRACE_INTERRUPT = 17, 0x4206, 0x4207
WALL = 0x40000000

libc = ctypes.CDLL(None, use_errno=True)
libc.ptrace.argtypes = [ctypes.c_long, ctypes.c_long, ctypes.c_void_p, ctypes.c_void_p]
libc.ptrace.restype = ctypes.c_long


def ptrace(request, tid):
    if libc.ptrace(request, tid, None, None) != 0:
        err = ctypes.get_errno()
        raise OSError(err, "ptrace %#x on %d: %s" % (request, tid, os.strerror(err)))


def thread_id(pid, name):
    for tid in os.listdir("/proc/%d/task" % pid):
        with open("/proc/%d/task/%s/comm" % (pid, tid)) as f:
            if f.read().strip() == name:
                return int(tid)
    raise AssertionError("hfamp has no thread %r" % name)


class Frozen:
    """One thread of another process held still (the others run on)."""

    def __init__(self, tid):
        self.tid = tid

    def __enter__(self):
        ptrace(PTRACE_SEIZE, self.tid)
        ptrace(PTRACE_INTERRUPT, self.tid)
        os.waitpid(self.tid, WALL)
        return self

    def __exit__(self, *exc):
        ptrace(PTRACE_DETACH, self.tid)


class Watchdog(StationCase):
    @classmethod
    def setUpClass(cls):
        # The remote server on a port of its own, free on this machine.
        cls.port = free_port()
        cls.managed = Managed(WATCHDOG_S, setup_txt="TcpPort: %d\n" % cls.port)
        cls.manager, cls.station = cls.managed.manager, cls.managed.station
        # The first word is that start-up is over; no ping comes before it.
        first = cls.manager.receive(180)
        if first is None:
            raise AssertionError("hfamp never said it was ready")
        cls.first, cls.pid = first[1], first[0]

    @classmethod
    def tearDownClass(cls):
        cls.managed.close()
        super().tearDownClass()

    def test_1_ready_after_start_up_then_steady_pings(self):
        self.assertEqual(self.first, "READY=1")
        # Sent by hfamp itself, once its supervisor runs.
        with open("/proc/%d/comm" % self.pid) as f:
            self.assertEqual(f.read().strip(), "hfamp")
        self.assertIn("Timer thread started", self.station.wait_for("var/log/syslog.log", "Timer thread started"))
        # Logged just after the word of readiness went out.
        self.station.wait_for("var/log/syslog.log", "watchdog: the service manager expects a ping within 1000 ms")
        times = self.manager.pings(4, 30)
        gaps = [b - a for a, b in zip(times, times[1:])]
        # Never more often than every half watchdog time.
        self.assertTrue(all(g >= WATCHDOG_S / 2 * 0.9 for g in gaps), gaps)

    def wire_grows(self):
        size = os.path.getsize(self.station.path("var/log/amp-wire.log"))
        self.station.wait_until(lambda: os.path.getsize(self.station.path("var/log/amp-wire.log")) > size,
                                "the link talking to the controller", timeout=30)

    def test_2_a_thread_that_stops_making_progress_stops_the_pings(self):
        self.station.wait_for("var/log/syslog.log", "Listening on port %d" % self.port, timeout=60)
        cases = [
            # The thread held, and what shows that the rest of hfamp runs on
            # meanwhile: the supervisor logs the stuck link or server; the
            # link, with the supervisor held, goes on talking to the controller.
            ("Linear", lambda: self.station.wait_for("var/log/syslog.log",
                                                     "watchdog: the amplifier link made no progress", timeout=30)),
            ("timer", self.wire_grows),
            ("Wsocket", lambda: self.station.wait_for("var/log/syslog.log",
                                                      "watchdog: the remote server made no progress", timeout=30)),
        ]
        for name, others_run_on in cases:
            with self.subTest(thread=name):
                self.manager.pings(2, 30)
                with Frozen(thread_id(self.pid, name)):
                    # At most the ping already due goes out; then none.
                    self.manager.silence(SILENCE_S, 30)
                    others_run_on()
                    self.manager.silence(SILENCE_S, 30)
                # Moving again, it is vouched for again.
                self.manager.pings(2, 30)
        self.assertIn("watchdog: every thread moves on again, pinging", self.station.read("var/log/syslog.log"))


if __name__ == "__main__":
    unittest.main()
