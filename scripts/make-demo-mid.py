#!/usr/bin/env python3
"""Writes examples/demo.mid, the demo's 2-bar loop: A minor, 4/4 at 120 BPM, 480 ticks per quarter.

Four chords of two beats each (Am, F, C, G) as a bass line, sustained triads and a melody, in a
type-1 file with a tempo track and one track per part. Every note ends before the next note of
the same pitch starts and before the loop end, so the loop reads the same whichever way a player
merges the tracks.

Usage: python3 scripts/make-demo-mid.py [OUTPUT]   (default: examples/demo.mid next to this script)
"""
import os
import struct
import sys

PPQ = 480

# (start in beats, length in beats, pitch, velocity)
BASS = []
for bar_beat, root in [(0, 45), (2, 41), (4, 48), (6, 43)]:  # A2 F2 C3 G2
    BASS += [(bar_beat, 0.75, root, 100), (bar_beat + 1, 0.45, root + 12, 84), (bar_beat + 1.5, 0.45, root + 7, 88)]

CHORDS = []
for start, pitches in [(0, (57, 60, 64)), (2, (53, 57, 60)), (4, (55, 60, 64)), (6, (55, 59, 62))]:
    CHORDS += [(start, 1.75, p, 62) for p in pitches]

MELODY = [
    (0.0, 0.45, 76, 96), (0.5, 0.45, 74, 84), (1.0, 0.45, 72, 88), (1.5, 0.45, 76, 84),   # E D C E
    (2.0, 0.95, 81, 100), (3.0, 0.45, 79, 86), (3.5, 0.45, 77, 84),                        # A G F
    (4.0, 0.95, 76, 96), (5.0, 0.45, 74, 84), (5.5, 0.45, 72, 82),                         # E D C
    (6.0, 0.45, 71, 88), (6.5, 0.45, 74, 86), (7.0, 0.75, 79, 98),                         # B D G
]


def vlq(n):
    out = [n & 0x7F]
    n >>= 7
    while n:
        out.insert(0, 0x80 | (n & 0x7F))
        n >>= 7
    return bytes(out)


def track(events):
    """events: (tick, bytes) in any order; note offs sort before note ons at the same tick."""
    events = sorted(events, key=lambda e: (e[0], 0 if (e[1][0] & 0xF0) == 0x80 else 1))
    data, now = b"", 0
    for tick, body in events:
        data += vlq(tick - now) + body
        now = tick
    data += vlq(0) + b"\xff\x2f\x00"
    return b"MTrk" + struct.pack(">I", len(data)) + data


def name(text):
    raw = text.encode()
    return (0, b"\xff\x03" + vlq(len(raw)) + raw)


def notes(title, part, channel):
    events = [name(title)]
    for start, length, pitch, velocity in part:
        on, off = round(start * PPQ), round((start + length) * PPQ)
        events.append((on, bytes([0x90 | channel, pitch, velocity])))
        events.append((off, bytes([0x80 | channel, pitch, 0])))
    return track(events)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "examples", "demo.mid")
    tempo = [name("Tandrel demo"), (0, b"\xff\x51\x03" + (500000).to_bytes(3, "big")),
             (0, b"\xff\x58\x04\x04\x02\x18\x08")]
    tracks = [track(tempo), notes("Bass", BASS, 0), notes("Chords", CHORDS, 0), notes("Melody", MELODY, 0)]
    with open(out, "wb") as f:
        f.write(b"MThd" + struct.pack(">IHHH", 6, 1, len(tracks), PPQ) + b"".join(tracks))


if __name__ == "__main__":
    main()
