"""A reader of Standard MIDI Files (formats 0 and 1, ticks per quarter note) for companions that
play files: the note ons, note offs and control changes of all tracks, in quarter notes.

Running status is followed; a note on of velocity 0 becomes a note off; meta and system-exclusive
events, program changes, pitch bends and aftertouch are skipped. Pure: any thread.
"""

from __future__ import annotations

import math
from dataclasses import dataclass, field
from typing import List, Tuple

from .music import Event

__all__ = ["MidiFile", "MidiFileError", "read_midi_file", "parse_midi_file"]


class MidiFileError(ValueError):
    """The bytes are not a Standard MIDI File this reader takes; the text says where."""


@dataclass
class MidiFile:
    division: int  #: ticks per quarter note
    events: List[Event] = field(default_factory=list)  #: time in quarter notes, in time order
    time_signature: Tuple[int, int] = (4, 4)  #: the first one in the file
    tempos: List[Tuple[float, float]] = field(default_factory=list)  #: (quarter notes, BPM)

    @property
    def bar_length(self) -> float:
        numerator, denominator = self.time_signature
        return numerator * 4.0 / denominator

    def default_loop_length(self) -> float:
        """The last event's position rounded up to whole bars (one bar at least), one bar more
        when a note on or control change would fall on that end (it would never play)."""
        bar = self.bar_length
        last = max((e.time for e in self.events), default=0.0)
        loop = max(1.0, math.ceil(last / bar)) * bar
        while any((e.status & 0xF0) != 0x80 and e.time >= loop for e in self.events):
            loop += bar
        return loop


def read_midi_file(path: str) -> MidiFile:
    with open(path, "rb") as f:
        data = f.read()
    try:
        return parse_midi_file(data)
    except MidiFileError as error:
        raise MidiFileError(f"{path}: {error}") from None


def _varlen(data: bytes, pos: int, end: int) -> Tuple[int, int]:
    value = 0
    for _ in range(4):
        if pos >= end:
            raise MidiFileError(f"a track ends inside a number at byte {pos}")
        byte = data[pos]
        pos += 1
        value = (value << 7) | (byte & 0x7F)
        if not byte & 0x80:
            return value, pos
    raise MidiFileError(f"a number longer than 4 bytes at byte {pos}")


def parse_midi_file(data: bytes) -> MidiFile:
    if data[:4] != b"MThd" or len(data) < 14:
        raise MidiFileError("not a Standard MIDI File (no MThd header)")
    header = int.from_bytes(data[4:8], "big")
    fmt, tracks, division = (int.from_bytes(data[i:i + 2], "big") for i in (8, 10, 12))
    if fmt > 1:
        raise MidiFileError(f"format {fmt} is not supported (only 0 and 1)")
    if division & 0x8000 or division == 0:
        raise MidiFileError("only ticks-per-quarter-note time division is supported (at byte 12)")
    timed: List[Tuple[int, int, Event]] = []  # (tick, order, event)
    signatures: List[Tuple[int, Tuple[int, int]]] = []
    tempos: List[Tuple[int, float]] = []
    pos = 8 + header
    found = 0
    while found < tracks:
        if pos + 8 > len(data):
            raise MidiFileError(f"the file ends after {found} of {tracks} tracks")
        kind, length = data[pos:pos + 4], int.from_bytes(data[pos + 4:pos + 8], "big")
        start, end = pos + 8, pos + 8 + length
        if end > len(data):
            raise MidiFileError(f"chunk {kind!r} at byte {pos} is truncated")
        pos = end
        if kind != b"MTrk":
            continue
        found += 1
        tick, status, at = 0, 0, start
        while at < end:
            delta, at = _varlen(data, at, end)
            tick += delta
            if at >= end:
                raise MidiFileError(f"a track ends inside an event at byte {at}")
            if data[at] & 0x80:
                status = data[at]
                at += 1
            elif not status:
                raise MidiFileError(f"running status without a status byte at byte {at}")
            if status == 0xFF:
                if at >= end:
                    raise MidiFileError(f"a track ends inside a meta event at byte {at}")
                meta = data[at]
                size, at = _varlen(data, at + 1, end)
                body = data[at:at + size]
                at += size
                if meta == 0x58 and len(body) >= 2:
                    signatures.append((tick, (body[0], 1 << body[1])))
                elif meta == 0x51 and len(body) >= 3:
                    tempos.append((tick, 60e6 / int.from_bytes(body[:3], "big")))
                elif meta == 0x2F:
                    break
                status = 0  # meta events cancel running status
                continue
            if status in (0xF0, 0xF7):
                size, at = _varlen(data, at, end)
                at += size
                status = 0
                continue
            size = 1 if status & 0xF0 in (0xC0, 0xD0) else 2
            if at + size > end:
                raise MidiFileError(f"a track ends inside an event at byte {at}")
            values = data[at:at + size]
            at += size
            kind_ = status & 0xF0
            if kind_ == 0x90 and values[1] == 0:
                timed.append((tick, len(timed), Event(0.0, 0x80 | (status & 0x0F), values[0], 0)))
            elif kind_ in (0x80, 0x90, 0xB0):
                timed.append((tick, len(timed), Event(0.0, status, values[0], values[1])))
    # Time order; at one tick the note offs first, otherwise file order.
    timed.sort(key=lambda t: (t[0], 0 if (t[2].status & 0xF0) == 0x80 else 1, t[1]))
    signatures.sort(key=lambda s: s[0])
    tempos.sort(key=lambda s: s[0])
    return MidiFile(
        division=division,
        events=[Event(tick / division, e.status, e.data1, e.data2) for tick, _, e in timed],
        time_signature=signatures[0][1] if signatures else (4, 4),
        tempos=[(tick / division, bpm) for tick, bpm in tempos] or [(0.0, 120.0)])
