"""Opus from Python through ctypes over the system's libopus, and the
analysis of 16-bit stereo sound that the audio suites share."""

import ctypes
import ctypes.util
import math
import struct

_lib = ctypes.CDLL(ctypes.util.find_library("opus") or "libopus.so.0")
_lib.opus_decoder_create.restype = ctypes.c_void_p
_lib.opus_encoder_create.restype = ctypes.c_void_p
_lib.opus_decode.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int32, ctypes.POINTER(ctypes.c_int16),
                             ctypes.c_int, ctypes.c_int]
_lib.opus_encode.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_int16), ctypes.c_int, ctypes.c_char_p,
                             ctypes.c_int32]
_lib.opus_decoder_destroy.argtypes = [ctypes.c_void_p]
_lib.opus_encoder_destroy.argtypes = [ctypes.c_void_p]
OPUS_APPLICATION_AUDIO = 2049


class Decoder:
    def __init__(self):
        err = ctypes.c_int()
        self.h = _lib.opus_decoder_create(48000, 2, ctypes.byref(err))
        assert err.value == 0, err.value

    def decode(self, packet, max_frames=5760):
        pcm = (ctypes.c_int16 * (max_frames * 2))()
        n = _lib.opus_decode(self.h, packet, len(packet), pcm, max_frames, 0)
        if n < 0:
            raise ValueError("opus_decode: %d" % n)
        return list(pcm[:n * 2])

    def __del__(self):
        _lib.opus_decoder_destroy(self.h)


class Encoder:
    def __init__(self):
        err = ctypes.c_int()
        self.h = _lib.opus_encoder_create(48000, 2, OPUS_APPLICATION_AUDIO, ctypes.byref(err))
        assert err.value == 0, err.value

    def encode(self, samples):
        frames = len(samples) // 2
        pcm = (ctypes.c_int16 * len(samples))(*samples)
        out = ctypes.create_string_buffer(4000)
        n = _lib.opus_encode(self.h, pcm, frames, out, 4000)
        if n < 0:
            raise ValueError("opus_encode: %d" % n)
        return out.raw[:n]

    def __del__(self):
        _lib.opus_encoder_destroy(self.h)


def tone(freq, frames, start=0, level=0.4):
    """Interleaved stereo samples of a sine, frame index start on."""
    out = []
    for n in range(start, start + frames):
        s = int(round(level * 32767 * math.sin(2 * math.pi * freq * n / 48000)))
        out += [s, s]
    return out


def left(samples):
    return samples[0::2]


def frequency(mono):
    """The dominant frequency by rising zero crossings (Hz)."""
    crossings = [i for i in range(1, len(mono)) if mono[i - 1] < 0 <= mono[i]]
    if len(crossings) < 3:
        return 0.0
    return (len(crossings) - 1) * 48000.0 / (crossings[-1] - crossings[0])


def rms(mono):
    return math.sqrt(sum(s * s for s in mono) / len(mono)) if mono else 0.0


def samples_of(raw):
    return list(struct.unpack("<%dh" % (len(raw) // 2), raw[:len(raw) // 2 * 2]))


# Numbered raw chunks: every frame carries its chunk's number (left, + 1)
# and its own index (right, + 1), so the playback record tells which chunk
# each frame came from; silence is 0, 0.
def numbered_chunk(n, frames):
    return b"".join(struct.pack("<hh", n % 32767 + 1, f + 1) for f in range(frames))


def playback_times(lines):
    """The device's writes: (arrival ns, first frame, frames, queued frames)."""
    out = []
    for line in lines:
        parts = line.split()
        if len(parts) == 4:
            out.append(tuple(int(x) for x in parts))
    return out


class Heard:
    """What the playback device played of numbered chunks, from frame `start`
    of its record on: runs of one chunk's frames, each with the moment its
    first frame was played (from the device's write times and queue)."""

    def __init__(self, raw, writes, start=0):
        import bisect
        firsts = [w[1] for w in writes]
        self.runs = []  # [chunk, first index, frames, played ns]
        self.silence = 0
        self.repeated = 0  # frames of a chunk frame heard before
        self.behind = 0  # frames of a chunk older than one already heard
        seen = set()
        newest = -1
        total = len(raw) // 4
        values = struct.unpack("<%dh" % (2 * (total - start)), raw[4 * start:4 * total]) if total > start else ()
        for i in range(total - start):
            l, r = values[2 * i], values[2 * i + 1]
            if l == 0 and r == 0:
                self.silence += 1
                continue
            chunk, index = l - 1, r - 1
            if (chunk, index) in seen:
                self.repeated += 1
            seen.add((chunk, index))
            if chunk < newest:
                self.behind += 1
            newest = max(newest, chunk)
            run = self.runs[-1] if self.runs else None
            if run and run[0] == chunk and run[1] + run[2] == index:
                run[2] += 1
                continue
            frame = start + i
            k = bisect.bisect_right(firsts, frame) - 1
            played = None
            if k >= 0:
                arrival, first, count, queued = writes[k]
                if frame < first + count:
                    played = arrival + (queued + frame - first) * 1e9 / 48000
            self.runs.append([chunk, index, 1, played])

    def chunks(self):
        """The chunks heard, each once, in the order they began."""
        out = []
        for r in self.runs:
            if not out or out[-1] != r[0]:
                out.append(r[0])
        return out

    def frames_of(self):
        counts = {}
        for r in self.runs:
            counts[r[0]] = counts.get(r[0], 0) + r[2]
        return counts

    def started(self):
        """{chunk: ns when its first frame played}."""
        out = {}
        for r in self.runs:
            if r[1] == 0 and r[3] is not None and r[0] not in out:
                out[r[0]] = r[3]
        return out
