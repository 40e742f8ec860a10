#!/usr/bin/python3
"""Time a tune takes per sample on the bench, against what its link steps
require (a benchmark, not a test).

  scripts/build release && /usr/bin/python3 benchmarks/tune_timing.py [--build build/release] [--tunes 2]

A complete tune from the tuner screen's TUNE key on the bench's dipole at
14.2 MHz, with a carrier of 0.5 W keyed at the input. The bench's amplifier
logs every frame with its time (var/log/amp-wire.log). Each sample of the
tune is one tune word sent ("MT...;"): the link sends the word, pauses
20 ms, polls the status, pauses 10 ms, and sends the next word; when the SWR
read is 10 or less it polls once more first (20 ms before that poll), and a
trip costs a protection clear (20 ms after it). What the tune requires is
those pauses plus each exchange's own time (request to answer, as the far
end logs them); the figure is the time taken from the first word to the
last over that.
"""

import argparse
import datetime
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "integration"))

ap = argparse.ArgumentParser()
ap.add_argument("--build", default=os.path.join(HERE, "..", "build", "release"))
ap.add_argument("--tunes", type=int, default=2)
args = ap.parse_args()
os.environ["HFAMP_BUILD"] = os.path.abspath(args.build)

from benchlib import Station, wire_frames  # noqa: E402
# The tuning suite's station: bank 0 with the tuner in line on 20 m.
from test_tuning import BANDS, FREQ, SETUP  # noqa: E402

PAUSE_AFTER_COMMAND = 0.020
PAUSE_AFTER_STATUS = 0.010
# Longer than any pause of a sample: one of the procedure's waits.
WAIT = 0.050


def frames(station, start):
    """(seconds, direction, command) of each frame of the wire log from line start on."""
    return [(datetime.datetime.strptime(f.stamp, "%Y-%m-%d %H:%M:%S.%f").timestamp(), f.direction, f.text[:2])
            for f in wire_frames(station, start)]


def nominal_pause(after, before):
    """The pause the link's steps give between an answer and the next request:
    10 ms after a status answer that leads to the next word, 20 ms after any
    other answer and before the settling poll (its own 10 ms and the cycle's)."""
    return PAUSE_AFTER_STATUS if after == "ST" and before != "ST" else PAUSE_AFTER_COMMAND


def measure(wire):
    """(samples, seconds taken, seconds required) over the tune's samples:
    from each tune word to the next, leaving out the procedure's own waits
    (its 100 ms and 1 s waits at the start and the end are not samples)."""
    starts = [i for i, f in enumerate(wire) if f[1] == "->" and f[2] == "MT"]
    samples = 0
    taken = required = 0.0
    for a, b in zip(starts, starts[1:]):
        span = wire[a:b + 1]
        if any(n[0] - f[0] > WAIT for f, n in zip(span, span[1:])):
            continue
        need = 0.0
        for k in range(len(span) - 1):
            t, way, code = span[k]
            nt, nway, ncode = span[k + 1]
            if way == "->" and nway == "<-":
                need += nt - t  # the exchange's own time
            elif way == "<-" and nway == "->":
                need += nominal_pause(span[k - 1][2] if k > 0 else code, ncode)
        samples += 1
        taken += span[-1][0] - span[0][0]
        required += need
    return samples, taken, required


def main():
    s = Station(setup_txt=SETUP, files={"opt/set/antenna.txt": BANDS})
    try:
        s.wait_control()
        for antenna in (1, 2, 3):
            s.ctl("amp", "antenna-model", antenna, "dipole")
        s.wait_for("var/log/amp-wire.log", "FM;", timeout=120)
        s.ctl("amp", "freq", FREQ)
        s.wait_until(lambda: "tune 00800000" in s.ctl("amp", "state")[1], "the 20 m actions", timeout=90)
        s.ctl("button", "press", 4)
        total_taken = total_required = 0.0
        total_samples = 0
        for n in range(args.tunes):
            s.ctl("amp", "drive", "0.5")
            before = s.read("var/log/hfamp.stderr").count("------- Esc AutoTune")
            mark = len(s.lines("var/log/amp-wire.log"))
            s.ctl("button", "press", 3)
            s.wait_until(lambda: s.read("var/log/hfamp.stderr").count("------- Esc AutoTune") > before,
                         "the end of the tune", timeout=240)
            s.ctl("amp", "drive", "0")
            samples, taken, required = measure(frames(s, mark))
            if samples == 0:
                sys.exit("tune %d: no samples on the wire" % (n + 1))
            print("tune %d: %d samples, %.2f s taken, %.2f s required: %+.1f %%, %.2f ms a sample"
                  % (n + 1, samples, taken, required, (taken / required - 1) * 100, taken / samples * 1e3))
            total_taken += taken
            total_required += required
            total_samples += samples
        if total_required == 0:
            sys.exit("no samples")
        print("all: %d samples, time per sample %+.1f %% over what the steps require (goal: within 5 %%)"
              % (total_samples, (total_taken / total_required - 1) * 100))
    finally:
        s.stop()


main()
