"""What a companion plays: notes and raw events at loop positions, phrases, keys and scales.

Pure data and functions; any thread may use them.
"""

from __future__ import annotations

from dataclasses import dataclass
from typing import Iterable, List, Optional, Sequence, Union

from . import protocol

__all__ = ["Note", "Event", "Phrase", "loop_bodies", "scale_pitches", "key_name", "MAJOR_STEPS",
           "MINOR_STEPS"]

#: Semitones of the major and the natural minor scale above the key note.
MAJOR_STEPS = (0, 2, 4, 5, 7, 9, 11)
MINOR_STEPS = (0, 2, 3, 5, 7, 8, 10)


@dataclass(frozen=True)
class Note:
    """A note of the loop: ``start`` and ``length`` in quarter notes, velocity 1 to 127."""

    pitch: int
    start: float
    length: float
    velocity: int = 100


@dataclass(frozen=True)
class Event:
    """A raw MIDI channel message at ``time`` quarter notes (note on, note off or control change;
    the plug-in ignores the channel and every other status)."""

    time: float
    status: int
    data1: int
    data2: int


@dataclass
class Phrase:
    """A loop with its length in quarter notes, the title the editor shows and, optionally, the
    editor's track button to light."""

    notes: List[Union[Note, Event]]
    length: float
    title: Optional[str] = None
    track: Optional[int] = None


def _events(items: Iterable[Union[Note, Event]]) -> List[Event]:
    out: List[Event] = []
    for item in items:
        if isinstance(item, Note):
            if not 0 <= item.pitch <= 127 or not 1 <= item.velocity <= 127:
                raise ValueError(f"{item}: pitch must be 0 to 127 and velocity 1 to 127")
            if item.length <= 0:
                raise ValueError(f"{item}: the length must be positive")
            out.append(Event(item.start, 0x90, item.pitch, item.velocity))
            out.append(Event(item.start + item.length, 0x80, item.pitch, 0))
        elif isinstance(item, Event):
            out.append(item)
        else:
            raise TypeError(f"a loop holds Note and Event objects, not {type(item).__name__}")
    return out


def loop_bodies(items: Sequence[Union[Note, Event]], length: float, title: Optional[str] = None,
                clear: bool = True) -> List[bytes]:
    """The bodies that upload a loop: Clear (unless ``clear`` is false), the loop length, every
    event before the loop end in time order (at one position the note offs first, so a note
    repeated there is stopped before it starts again; otherwise in the order given), then the
    title. Events at or after the loop end are left out: the plug-in stops every note its loop
    started at the loop end, so a note reaching past it needs no note off."""
    if not length > 0:
        raise ValueError(f"the loop length must be positive, not {length}")
    events = _events(items)
    for e in events:
        if e.time < 0:
            raise ValueError(f"{e}: loop positions are 0 or more (use play_now for events at once)")
    kept = [e for e in events if e.time < length]
    kept.sort(key=lambda e: (e.time, 0 if (e.status & 0xF0) == 0x80 else 1))
    bodies = [protocol.encode_clear()] if clear else []
    bodies.append(protocol.encode_loop_length(length))
    bodies += [protocol.encode_event(e.time, e.status, e.data1, e.data2) for e in kept]
    if title is not None:
        bodies.append(protocol.encode_title(title))
    return bodies


def scale_pitches(key: int, scale: int, low: int = 0, high: int = 127) -> List[int]:
    """The MIDI pitches from ``low`` to ``high`` (inclusive) in ``key`` (0 C ... 11 B) and
    ``scale`` (0 major, 1 minor, natural)."""
    steps = MINOR_STEPS if scale == protocol.MINOR else MAJOR_STEPS
    return [p for p in range(max(low, 0), min(high, 127) + 1) if (p - key) % 12 in steps]


def key_name(key: int, scale: Optional[int] = None) -> str:
    """"D", or "D minor" with a scale."""
    name = protocol.KEY_NAMES[key % 12]
    return name if scale is None else f"{name} {protocol.SCALE_NAMES[1 if scale == 1 else 0]}"
