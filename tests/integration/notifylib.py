"""The service manager's side of the notification socket, as systemd hands
it to the services it starts (NOTIFY_SOCKET): a real datagram socket that
receives the messages with the sender of each."""

import os
import select
import shutil
import socket
import struct
import tempfile
import threading
import time

from benchlib import Station


class Manager:
    """The notification socket, with the sender of each message."""

    def __init__(self, path):
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_PASSCRED, 1)
        self.sock.bind(path)

    def receive(self, timeout):
        """(pid, message, arrival) or None after timeout seconds."""
        if not select.select([self.sock], [], [], max(0.0, timeout))[0]:
            return None
        data, ancillary, _, _ = self.sock.recvmsg(4096, socket.CMSG_SPACE(12))
        pid = None
        for level, kind, body in ancillary:
            if level == socket.SOL_SOCKET and kind == socket.SCM_CREDENTIALS:
                pid = struct.unpack("iII", body[:12])[0]
        return pid, data.decode(), time.monotonic()

    def pings(self, count, timeout):
        """Waits for count watchdog pings; returns their arrival times."""
        end, times = time.monotonic() + timeout, []
        while len(times) < count:
            got = self.receive(end - time.monotonic())
            if got is None:
                raise AssertionError("%d of %d pings within %.0f s" % (len(times), count, timeout))
            if got[1] == "WATCHDOG=1":
                times.append(got[2])
        return times

    def silence(self, quiet, timeout):
        """Waits until no ping has come for quiet seconds, within timeout."""
        end = time.monotonic() + timeout
        last = time.monotonic()
        while time.monotonic() < end:
            got = self.receive(min(quiet - (time.monotonic() - last), end - time.monotonic()))
            if got is None:
                if time.monotonic() - last >= quiet:
                    return
            elif got[1] == "WATCHDOG=1":
                last = got[2]
        raise AssertionError("the pings never stopped for %.1f s within %.0f s" % (quiet, timeout))

    def close(self):
        self.sock.close()


class PingLog:
    """Every ping that comes to a manager, taken by a thread of its own, so
    that a test can ask afterwards how long the pings ever stopped."""

    def __init__(self, manager):
        self.manager = manager
        self.times = []
        self.lock = threading.Lock()
        self.running = True
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        while self.running:
            got = self.manager.receive(0.2)
            if got is not None and got[1] == "WATCHDOG=1":
                with self.lock:
                    self.times.append(got[2])

    def longest_silence(self, start, end=None):
        """The longest time without a ping between start and end (now)."""
        end = time.monotonic() if end is None else end
        with self.lock:
            marks = [start] + [t for t in self.times if start < t < end] + [end]
        return max(b - a for a, b in zip(marks, marks[1:]))

    def stop(self):
        self.running = False
        self.thread.join()


class Managed:
    """A station started as the manager starts its service: a notification
    socket of its own (manager) and a watchdog time; station_args go to
    Station."""

    def __init__(self, watchdog_s, **station_args):
        self.dir = tempfile.mkdtemp(prefix="hfamp-notify.")
        path = os.path.join(self.dir, "notify")
        self.manager = Manager(path)
        self.station = Station(env={"NOTIFY_SOCKET": path, "WATCHDOG_USEC": str(int(watchdog_s * 1e6))},
                               **station_args)

    def close(self):
        """The manager's side; the station is the suite's to clean up."""
        self.manager.close()
        shutil.rmtree(self.dir, ignore_errors=True)
