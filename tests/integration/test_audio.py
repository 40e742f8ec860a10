"""Remote audio both ways on the bench's real-time sound devices, with a
real WebSocket client (Debian's python3-websockets) and its own Opus
through libopus: the capture source's tone reaches the client as "SO"
frames; the client's tone, sent while the bench's transceiver transmits,
reaches the playback device; audio sent while it receives is dropped;
every transmission starts from a primed jitter buffer; raw PCM goes both
ways byte for byte. With numbered raw chunks on a station whose setup.txt
has no ChunkTime or BufferingTime line: each chunk is heard once and in
order, primed with the default depth, nothing old after the client stops,
a normal delay again after a stall, the client polling CAT meanwhile
(test_remote has the CAT text while the relay is down)."""

import asyncio
import struct
import time
import unittest

import statistics

from audiolib import Decoder, Encoder, Heard, frequency, left, numbered_chunk, playback_times, rms, samples_of, tone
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
            # The first sound plays once the jitter buffer holds its 10
            # chunks of 20 ms, so no sooner than the tenth was sent, 180 ms
            # after the first: its write's arrival plus what the device
            # still had to play before it.
            first_loud = None
            for line in self.station.lines("var/log/playback.times")[times_before:]:
                arrival, first, count, queued = (int(x) for x in line.split())
                block = left(samples_of(raw[first * 4:(first + count) * 4]))
                loud = [i for i, s in enumerate(block) if abs(s) > 3000]
                if loud:
                    first_loud = arrival + (queued + loud[0]) * 1e9 / 48000
                    break
            self.assertIsNotNone(first_loud)
            self.assertGreater((first_loud - sent) / 1e9, 0.17)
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

        # 5 ms chunks and a jitter buffer of 30 of them, set first on a
        # connection of its own and again on the one that sends.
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


class NumberedAudio(StationCase):
    """Raw chunks that carry their numbers, on the default audio settings:
    setup.txt has no ChunkTime or BufferingTime line (10 ms chunks of 480
    frames, a jitter buffer of 10), no "CF" is sent."""

    FRAMES = 480
    DEPTH_MS = 100
    DEVICE_MS = 80

    @classmethod
    def setUpClass(cls):
        cls.port = free_port()
        cls.station = Station(
            setup_txt="Passphrase: %s\nTcpPort: %d\nWebSocket: 1\nEnableRead: 0\nEnableWrite: 1\n"
                      "AudioOut: benchout\nAudioBuffers: 20\nAudioCompress: 0\nAutoTuneMode: 0\n"
                      % (PASSPHRASE, cls.port))
        cls.station.wait_for("var/log/syslog.log", "Listening on port %d" % cls.port, timeout=120)
        cls.station.wait_for("var/log/syslog.log", "output audio interface benchout opened", timeout=120)

    def setUp(self):
        self.assertEqual(self.station.ctl("trx", "tx", "on")[0], 0)
        time.sleep(0.5)
        self.mark = len(self.station.read("var/log/syslog.log"))

    def tearDown(self):
        self.station.ctl("trx", "tx", "off")

    def stream(self, plan, after=1.5):
        """Sends numbered chunks by plan, a list of (chunk, seconds from the
        start); CAT text every 250 ms meanwhile. Stays connected `after`
        seconds past the last one. Returns {chunk: ns sent} and the first
        frame of the playback record that belongs to this session."""
        frames = self.FRAMES
        start_frame = len(self.station.read_bytes("var/log/playback.raw")) // 4

        async def body(ws):
            done = asyncio.Event()

            async def cat_polls():
                # A client polls the transceiver while it talks.
                while not done.is_set():
                    await ws.send(b"CAFA;")
                    await asyncio.sleep(0.25)

            poller = asyncio.ensure_future(cat_polls())
            sent = {}
            t0 = time.monotonic()
            try:
                for n, at in plan:
                    delay = t0 + at - time.monotonic()
                    if delay > 0:
                        await asyncio.sleep(delay)
                    sent[n] = time.monotonic_ns()
                    await ws.send(b"SO" + numbered_chunk(n, frames))
                await asyncio.sleep(after)
            finally:
                done.set()
                await poller
            return sent

        return remote_session(self.port, PASSPHRASE, body), start_frame

    def heard(self, start_frame):
        # The device closes when the client leaves: its record is whole then.
        self.station.wait_until(
            lambda: "th_scrivi output audio interface closed" in self.station.read("var/log/syslog.log")[self.mark:],
            "the playback device closed after the client", timeout=60)
        writes = playback_times(self.station.lines("var/log/playback.times"))
        return Heard(self.station.read_bytes("var/log/playback.raw"), writes, start_frame)

    def latencies(self, heard, sent):
        started = heard.started()
        return {n: (started[n] - sent[n]) / 1e6 for n in sent if n in started}

    def test_default_settings_each_chunk_once_in_order_nothing_old_after_the_stop(self):
        chunk_s = self.FRAMES / 48000.0
        sent, start = self.stream([(n, n * chunk_s) for n in range(300)])
        h = self.heard(start)
        self.assertEqual(h.repeated, 0, "frames heard twice")
        self.assertEqual(h.behind, 0, "frames heard after a later chunk")
        counts = h.frames_of()
        self.assertTrue(set(counts) <= set(sent))
        whole = [n for n in sent if counts.get(n) == self.FRAMES]
        self.assertGreaterEqual(len(whole), 0.9 * len(sent), "the chunks are heard whole")
        lat = self.latencies(h, sent)
        # Primed with the default depth of ten 10 ms chunks before the first
        # one plays; then a steady delay of about the depth.
        self.assertGreaterEqual(lat[min(lat)], 0.8 * self.DEPTH_MS, lat[min(lat)])
        self.assertLess(statistics.median(lat.values()), self.DEPTH_MS + self.DEVICE_MS + 100)
        # Nothing after the client stopped but its last chunks, then silence:
        # no frame of any chunk plays later than the bound after the last.
        last_played = max(r[3] for r in h.runs if r[3] is not None)
        self.assertLess((last_played - max(sent.values())) / 1e6, self.DEPTH_MS + self.DEVICE_MS + 200)
        # The CAT polls (to the relay when it is up, dropped while it is
        # down) never cost the connection.
        log = self.station.read("var/log/syslog.log")[self.mark:]
        self.assertLessEqual(log.count("CAT text from the client dropped"), 1)
        self.assertNotIn("TCP read Error 7a", log)

    def test_after_a_stall_of_half_a_second_the_delay_is_normal_again(self):
        # 100 chunks, half a second of nothing, the backlog at once (as TCP
        # brings it), then on time again for two seconds.
        chunk_s = self.FRAMES / 48000.0
        plan = [(n, n * chunk_s) for n in range(100)]
        plan += [(n, 100 * chunk_s + 0.5) for n in range(100, 150)]
        plan += [(n, n * chunk_s) for n in range(150, 350)]
        sent, start = self.stream(plan)
        h = self.heard(start)
        self.assertEqual(h.repeated, 0)
        self.assertEqual(h.behind, 0)
        lat = self.latencies(h, sent)
        steady = [lat[n] for n in range(250, 350) if n in lat]
        self.assertGreaterEqual(len(steady), 90, "the last second is heard")
        self.assertLess(max(steady), self.DEPTH_MS + self.DEVICE_MS + 100, steady)
        self.assertGreater(min(steady), 0.4 * self.DEPTH_MS, steady)


if __name__ == "__main__":
    unittest.main()
