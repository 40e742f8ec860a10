"""Remote audio both ways on the bench's real-time sound devices, with a
real WebSocket client (Debian's python3-websockets) and its own Opus
through libopus: the capture source's tone reaches the client as "SO"
frames; the client's tone, sent while the bench's transceiver transmits,
reaches the playback device; audio sent while it receives is dropped;
every transmission starts from a primed jitter buffer; raw PCM goes both
ways byte for byte."""

import asyncio
import struct
import time
import unittest

from audiolib import Decoder, Encoder, frequency, left, rms, samples_of, tone
from benchlib import Station, StationCase, free_port, remote_session

PASSPHRASE = "Au9dio7"


def cf(bitrate, compress, server_us, client_us, depth):
    return b"CF\x00\x00" + struct.pack(">iiiii", bitrate, compress, server_us, client_us, depth)


class RemoteAudio(StationCase):
    @classmethod
    def setUpClass(cls):
        cls.port = free_port()
        cls.station = Station(
            setup_txt="Passphrase: %s\nTcpPort: %d\nWebSocket: 1\nEnableRead: 1\nEnableWrite: 1\n"
                      "AudioIn: benchin\nAudioOut: benchout\nInChannels: 2\nAudioBuffers: 20\n"
                      "ChunkTime: 10.0\nBufferingTime: 100.0\nAudioCompress: 30000\n"
                      # No automatic tune when the transceiver keys up: its end
                      # would send the transceiver back to receive mid-test.
                      "AutoTuneMode: 0\n" % (PASSPHRASE, cls.port),
            files={"var/bench/audio-source": "tone 1000 0.5\n"})
        cls.station.wait_for("var/log/syslog.log", "Listening on port %d" % cls.port, timeout=120)
        cls.station.wait_for("var/log/syslog.log", "output audio interface benchout opened", timeout=120)
        cls.station.wait_for("var/log/syslog.log", "capture audio interface benchin opened", timeout=120)

    def tearDown(self):
        self.station.ctl("trx", "tx", "off")

    def raw(self):
        return self.station.read_bytes("var/log/playback.raw")

    def run_client(self, body):
        return remote_session(self.port, PASSPHRASE, body)

    @staticmethod
    async def frames(ws, tag, seconds):
        got, end = [], time.monotonic() + seconds
        while time.monotonic() < end:
            try:
                m = await asyncio.wait_for(ws.recv(), max(0.05, end - time.monotonic()))
            except asyncio.TimeoutError:
                break
            if isinstance(m, bytes) and m[:2] == tag:
                got.append((time.monotonic(), m[2:]))
        return got

    @staticmethod
    async def send_chunks(ws, chunks, frames):
        """Sends one chunk every chunk's duration, as a live client does."""
        start = time.monotonic()
        for i, c in enumerate(chunks):
            await ws.send(b"SO" + c)
            delay = start + (i + 1) * frames / 48000.0 - time.monotonic()
            if delay > 0:
                await asyncio.sleep(delay)

    def test_capture_tone_reaches_the_client_as_opus(self):
        async def body(ws):
            await ws.send(cf(32000, 1, 20000, 20000, 10))
            return await self.frames(ws, b"SO", 2.0)

        got = self.run_client(body)
        self.assertGreater(len(got), 50, "20 ms chunks for two seconds")
        dec = Decoder()
        pcm = []
        for _, packet in got:
            pcm += dec.decode(packet)
        mono = left(pcm)[48000 // 5:]  # past the codec's start-up
        self.assertAlmostEqual(frequency(mono), 1000.0, delta=15)
        self.assertGreater(rms(mono), 5000)

    def test_client_tone_plays_while_transmitting_and_is_dropped_while_receiving(self):
        enc = Encoder()
        chunks = [enc.encode(tone(600, 960, start=i * 960)) for i in range(100)]
        self.assertEqual(self.station.ctl("trx", "tx", "off")[0], 0)

        async def receiving(ws):
            await ws.send(cf(32000, 1, 20000, 20000, 10))
            before = len(self.raw())
            await self.send_chunks(ws, chunks[:50], 960)
            await asyncio.sleep(0.3)
            return before, len(self.raw())

        before, after = self.run_client(receiving)
        quiet = samples_of(self.raw()[before:after])
        self.assertLess(rms(quiet), 1.0, "nothing of the client's audio while the transceiver receives")

        self.assertEqual(self.station.ctl("trx", "tx", "on")[0], 0)
        time.sleep(0.5)

        async def transmitting(ws):
            await ws.send(cf(32000, 1, 20000, 20000, 10))
            start = len(self.raw())
            await self.send_chunks(ws, chunks, 960)
            await asyncio.sleep(0.5)
            return start

        start = self.run_client(transmitting)
        played = left(samples_of(self.raw()[start:]))
        loud = [i for i, s in enumerate(played) if abs(s) > 3000]
        self.assertTrue(loud, "the client's tone reached the playback device")
        segment = played[loud[0] + 4800:loud[0] + 4800 + 48000]
        self.assertAlmostEqual(frequency(segment), 600.0, delta=10)

    def test_each_transmission_starts_from_a_primed_jitter_buffer(self):
        enc = Encoder()
        chunks = [enc.encode(tone(800, 960, start=i * 960)) for i in range(60)]
        for _ in range(2):
            self.assertEqual(self.station.ctl("trx", "tx", "on")[0], 0)
            time.sleep(0.5)

            async def body(ws):
                await ws.send(cf(32000, 1, 20000, 20000, 10))
                await asyncio.sleep(0.3)
                times_before = len(self.station.lines("var/log/playback.times"))
                sent = time.monotonic_ns()
                await self.send_chunks(ws, chunks, 960)
                await asyncio.sleep(0.3)
                return times_before, sent

            times_before, sent = self.run_client(body)
            raw = self.raw()
            # The first write that carries sound comes at least the jitter
            # buffer (10 chunks of 20 ms) after the first chunk was sent.
            first_loud = None
            for line in self.station.lines("var/log/playback.times")[times_before:]:
                arrival, first, count, _ = (int(x) for x in line.split())
                block = left(samples_of(raw[first * 4:(first + count) * 4]))
                if any(abs(s) > 3000 for s in block):
                    first_loud = arrival
                    break
            self.assertIsNotNone(first_loud)
            self.assertGreater((first_loud - sent) / 1e9, 0.19)
            self.assertEqual(self.station.ctl("trx", "tx", "off")[0], 0)
            time.sleep(0.3)

    def test_raw_pcm_both_ways_byte_for_byte(self):
        self.assertEqual(self.station.ctl("trx", "tx", "on")[0], 0)
        time.sleep(0.5)
        # 240-frame chunks of a pattern that never repeats within the run.
        chunks = []
        for i in range(80):
            samples = [((i * 480 + n) * 7919) % 60000 - 30000 for n in range(480)]
            chunks.append(struct.pack("<480h", *samples))

        # 5 ms chunks (raw ones must fit the server's 1024-byte frames); a
        # jitter buffer of 30 of them stays ahead of the 80 ms device buffer,
        # which the callback fills at once when it starts. A connection
        # primes with the depth the station had when it logged in, so the
        # depth is set first on a connection of its own.
        async def configure(ws):
            await ws.send(cf(0, 0, 5000, 5000, 30))
            await asyncio.sleep(0.3)

        self.run_client(configure)

        async def body(ws):
            await ws.send(cf(0, 0, 5000, 5000, 30))
            got = await self.frames(ws, b"SO", 0.5)
            start = len(self.raw())
            await self.send_chunks(ws, chunks, 240)
            await asyncio.sleep(0.5)
            return got, start

        got, start = self.run_client(body)
        self.assertTrue(got)
        # The capture source, raw: each chunk is 240 frames of the tone as
        # the device made it.
        one_second = b"".join(struct.pack("<hh", s, s) for s in left(tone(1000, 96000, level=0.5)))
        for _, chunk in got[-5:]:
            self.assertEqual(len(chunk), 240 * 4)
            self.assertIn(chunk, one_second)
        played = self.raw()[start:]
        found = sum(1 for c in chunks[10:] if c in played)
        self.assertGreaterEqual(found, len(chunks) - 20, "the client's chunks reach the device as sent")


if __name__ == "__main__":
    unittest.main()
