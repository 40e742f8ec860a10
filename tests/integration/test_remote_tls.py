"""TLS on the remote port against the bench: the standard client
(python3-websockets) over wss:// with Python's ssl trusting the station's own
certificate, served and refused; the legacy client's plain bytes on the same
port between TLS sessions; only TLS 1.2 and 1.3; a stalled handshake and
garbage after the handshake byte dropped, each followed by a client that is
served; and the certificate kept across a restart."""

import asyncio
import hashlib
import os
import socket
import ssl
import stat
import time
import warnings

import websockets

from benchlib import Station
from test_remote import PASSPHRASE, RawClient, RemoteCase, free_port, legacy_request, legacy_response


def client_context(station):
    """Python's ssl trusting the station's certificate, checking its name."""
    ctx = ssl.create_default_context(cafile=station.path("opt/set/remote.crt"))
    ctx.check_hostname = True
    return ctx


def fingerprint(der):
    return ":".join("%02X" % b for b in hashlib.sha256(der).digest())


class TlsClient(RawClient):
    """The raw client's frames, through TLS."""

    def __init__(self, port, ctx, server_hostname="localhost"):
        raw = socket.create_connection(("127.0.0.1", port), timeout=30)
        self.sock = ctx.wrap_socket(raw, server_hostname=server_hostname)
        self.pending = b""


class RemoteTls(RemoteCase):
    def wss_session(self, password, wanted=(b"ST", b"HB"), host="localhost"):
        """Logs in over wss:// with a heartbeat every 0.3 s and returns the
        tags of the frames received until every wanted tag came; None when
        the station closes the connection first."""
        port, ctx = self.port, client_context(self.station)

        async def session():
            async with websockets.connect("wss://%s:%d/" % (host, port), ssl=ctx, open_timeout=30,
                                          ping_interval=None) as ws:
                await ws.send(password)
                tags, beat = [], 0.0
                try:
                    while not all(t in tags for t in wanted):
                        if time.monotonic() - beat > 0.3:
                            beat = time.monotonic()
                            await ws.send(b"HB" + os.urandom(8))
                        m = await asyncio.wait_for(ws.recv(), 10)
                        tags.append(m[:2])
                except websockets.ConnectionClosed:
                    return None
                return tags

        return asyncio.run(session())

    def test_standard_client_over_wss_served_and_refused(self):
        tags = self.wss_session(PASSPHRASE)
        self.assertIn(b"ST", tags)
        self.assertIn(b"HB", tags)
        log = self.wait_log("TCP closed")
        self.assertIn("password accepted", log)
        self.assertNotIn(PASSPHRASE, log)

        self.mark = len(self.station.read("var/log/syslog.log"))
        self.assertIsNone(self.wss_session("not-the-password"))
        self.assertIn("password refused", self.wait_log("TCP closed"))
        # The refusal's pause, then the plain legacy client on the same port.
        self.assert_served()

    def test_raw_frames_through_tls_and_the_names_the_certificate_holds(self):
        # The certificate answers to localhost (checked by ssl) and to the
        # LAN address of the network settings.
        c = TlsClient(self.port, client_context(self.station))
        try:
            self.assertIn(c.sock.version(), ("TLSv1.2", "TLSv1.3"))
            der = c.sock.getpeercert(binary_form=True)
            names = c.sock.getpeercert()["subjectAltName"]
            self.assertIn(("DNS", "localhost"), names)
            self.assertIn(("IP Address", "192.168.1.120"), names)
            self.assertEqual(c.handshake(legacy_request(self.port)), legacy_response())
            c.text(PASSPHRASE)
            _, status = c.tagged(b"ST")
            self.assertEqual(len(status), 60)
            mine = b"\x00\xffTLS\x01\x02\x03"
            c.binary(b"HB" + mine)
            _, hb = c.tagged(b"HB")
            self.assertEqual(hb[10:], mine)
        finally:
            c.close()
        self.wait_log("TCP closed")
        # What it serves is the file, and its fingerprint is the one logged.
        with open(self.station.path("opt/set/remote.crt")) as f:
            self.assertEqual(ssl.PEM_cert_to_DER_cert(f.read()), der)
        self.assertIn("remote certificate SHA-256 fingerprint " + fingerprint(der),
                      self.station.read("var/log/syslog.log"))

    def test_only_tls_1_2_and_1_3(self):
        for version, served in ((ssl.TLSVersion.TLSv1_2, True), (ssl.TLSVersion.TLSv1_3, True),
                                (ssl.TLSVersion.TLSv1_1, False)):
            with self.subTest(version=version):
                ctx = client_context(self.station)
                with warnings.catch_warnings():
                    warnings.simplefilter("ignore", DeprecationWarning)
                    if not served:
                        # The client's own library may refuse old versions at
                        # its default level; what counts is the station's answer.
                        ctx.set_ciphers("DEFAULT:@SECLEVEL=0")
                        ctx.minimum_version = version
                    ctx.maximum_version = version
                self.mark = len(self.station.read("var/log/syslog.log"))
                try:
                    c = TlsClient(self.port, ctx)
                    got = c.sock.version()
                    c.close()
                except (ssl.SSLError, ConnectionResetError, OSError) as e:
                    got = None
                    self.assertFalse(served, e)
                if served:
                    self.assertEqual(got, {ssl.TLSVersion.TLSv1_2: "TLSv1.2", ssl.TLSVersion.TLSv1_3: "TLSv1.3"}[version])
                else:
                    self.assertIsNone(got)
                    self.wait_log("TLS handshake with 127.0.0.1 failed")
        self.assert_served()

    def test_stalled_handshake_and_garbage_after_the_handshake_byte_are_dropped(self):
        # The first bytes of a client hello, then nothing more: dropped in
        # the time a half request gets, logged once.
        cases = [
            ("stalled", bytes([0x16, 0x03, 0x01, 0x02, 0x00, 0x01, 0x00, 0x01, 0xfc]), "did not finish in time"),
            ("garbage", bytes([0x16]) + b"GET / HTTP/1.1\r\n\r\n" + os.urandom(64), "handshake failed"),
            ("ended", bytes([0x16, 0x03]), "ended its stream"),
        ]
        for name, data, why in cases:
            with self.subTest(name):
                self.mark = len(self.station.read("var/log/syslog.log"))
                c = RawClient(self.port)
                try:
                    c.send(data)
                    if name == "ended":
                        c.sock.shutdown(socket.SHUT_WR)
                    start = time.monotonic()
                    self.assertTrue(c.closed_by_server(timeout=30))
                    took = time.monotonic() - start
                finally:
                    c.close()
                log = self.wait_log("TLS handshake with 127.0.0.1 failed")
                self.assertIn(why, log)
                self.assertEqual(log.count("TLS handshake with"), 1, log)
                if name == "stalled":
                    # Held for the handshake's time, not for ever (the
                    # margin is for a loaded machine).
                    self.assertLess(took, 25)
                self.assertNotIn("Receiving data", log)
                self.assert_served()


class CertificateKept(RemoteCase):
    """The station's pair survives a restart unchanged, the key private."""

    def test_certificate_made_once_and_kept_across_restarts(self):
        crt = self.station.read("opt/set/remote.crt")
        key = self.station.read("opt/set/remote.key")
        self.assertIn("BEGIN CERTIFICATE", crt)
        self.assertEqual(stat.S_IMODE(os.stat(self.station.path("opt/set/remote.key")).st_mode), 0o600)
        made = self.station.read("var/log/syslog.log")
        self.assertIn("remote certificate made for", made)
        # Saved inside the remount bracket: /opt/set is read-only again.
        self.assertEqual(self.station.read("var/bench/optset.state").strip(), "ro")

        root = self.station.root
        self.station.stop()
        self.station.own_root = False
        os.rename(os.path.join(root, "var/log/syslog.log"), os.path.join(root, "var/log/syslog.first"))
        self.station = type(self).station = Station(root=root)
        self.station.own_root = True
        self.station.wait_for("var/log/syslog.log", "Listening on port %d" % self.port, timeout=120)
        self.mark = 0
        self.assertEqual(self.station.read("opt/set/remote.crt"), crt)
        self.assertEqual(self.station.read("opt/set/remote.key"), key)
        log = self.station.read("var/log/syslog.log")
        self.assertIn("remote certificate /opt/set/remote.crt in use", log)
        self.assertNotIn("remote certificate made", log)
        der = ssl.PEM_cert_to_DER_cert(crt)
        self.assertIn("remote certificate SHA-256 fingerprint " + fingerprint(der), log)
        self.assertIn(b"ST", RemoteTls.wss_session(self, PASSPHRASE))


if __name__ == "__main__":
    import unittest
    unittest.main()
