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
