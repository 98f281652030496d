"""The wire format of Tandrel Bridge, as docs/protocol.md describes it.

Frames are a 4-byte big-endian body length followed by the body; the body's first byte is the
message type. Numbers inside bodies are little-endian, except the chord mask.

Companion to plug-in: one ``encode_*`` function per message type, each returning a body
(``bytes``); :func:`frame` puts the length in front. Plug-in to companion: :func:`decode` turns a
body into one of the dataclasses below (:class:`Unknown` for a type outside the catalogue or a
body too short for its type). :class:`FrameReader` cuts a byte stream into bodies.

Everything here is pure: no I/O, no shared state; any thread may call it at any time.
"""

from __future__ import annotations

import struct
from dataclasses import dataclass
from typing import List, Optional, Union

__all__ = [
    "PLAY_NOW", "MAX_FRAME", "FRAME_HEADER_SIZE", "TRANSPORT_BLOCK_SIZE",
    "IDLE", "GENERATING", "GENERATED", "MAJOR", "MINOR", "KEY_NAMES", "SCALE_NAMES",
    "encode_event", "encode_note_on", "encode_note_off", "encode_control_change",
    "encode_title", "encode_transport_request", "encode_generation_status", "encode_track_index",
    "encode_key", "encode_scale", "encode_daw_mode", "encode_key_enabled", "encode_scale_enabled",
    "encode_transport_query", "encode_clear", "encode_loop_length", "frame",
    "Transport", "GenerateRequest", "Tempo", "PlayState", "Chord", "SkipNext", "SkipPrevious",
    "TransportReply", "KeyOption", "ScaleOption", "TransportSnapshot", "EnableDAWMode",
    "PositionJump", "Unknown", "Message", "decode", "FrameReader", "FrameError",
]

#: The time of an Event played at once instead of at a loop position (any negative value works).
PLAY_NOW = -1.0
#: Bodies longer than this end the connection on either side (1 MiB).
MAX_FRAME = 1 << 20
FRAME_HEADER_SIZE = 4
TRANSPORT_BLOCK_SIZE = 34

#: Generation status values (what the editor's progress view shows).
IDLE, GENERATING, GENERATED = 0, 1, 2
#: Scale values.
MAJOR, MINOR = 0, 1
KEY_NAMES = ("C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B")
SCALE_NAMES = ("major", "minor")

_DOUBLE = struct.Struct("<d")
_LENGTH = struct.Struct(">I")
_TRANSPORT = struct.Struct("<dbbddq")
assert _TRANSPORT.size == TRANSPORT_BLOCK_SIZE


# --- Companion to plug-in ---------------------------------------------------------------------

def _small(type_: int, value: int) -> bytes:
    # The low 8 bits: the plug-in reads a signed byte, so -1 travels as 0xFF.
    return bytes((type_, int(value) & 0xFF))


def _flag(type_: int, value: bool) -> bytes:
    return bytes((type_, 1 if value else 0))


def _data(name: str, value: int) -> int:
    value = int(value)
    if not 0 <= value <= 255:
        raise ValueError(f"{name} {value} does not fit in a byte (0 to 255)")
    return value


def encode_event(time: float, status: int, data1: int, data2: int) -> bytes:
    """Type 1: a MIDI channel message at ``time`` quarter notes into the loop; a negative time
    plays it at once (while the host is stopped). The plug-in keeps note on (0x9n), note off
    (0x8n) and control change (0xBn) and drops the channel."""
    return (b"\x01" + _DOUBLE.pack(float(time))
            + bytes((_data("status", status), _data("data 1", data1), _data("data 2", data2))))


def encode_note_on(time: float, pitch: int, velocity: int) -> bytes:
    return encode_event(time, 0x90, pitch, velocity)


def encode_note_off(time: float, pitch: int, velocity: int = 0) -> bytes:
    return encode_event(time, 0x80, pitch, velocity)


def encode_control_change(time: float, controller: int, value: int) -> bytes:
    return encode_event(time, 0xB0, controller, value)


def encode_title(text: str) -> bytes:
    """Type 2: UTF-8, no length, no terminator."""
    return b"\x02" + text.encode("utf-8")


def encode_transport_request() -> bytes:
    """Type 3: answered by a Transport reply from the host's next block that knows a tempo."""
    return b"\x03"


def encode_generation_status(status: int) -> bytes:
    """Type 4: IDLE, GENERATING or GENERATED."""
    return _small(4, status)


def encode_track_index(index: int) -> bytes:
    """Type 5: which of the editor's track buttons is lit; -1 lights none."""
    return _small(5, index)


def encode_key(key: int) -> bytes:
    """Type 6: 0 C ... 11 B."""
    return _small(6, key)


def encode_scale(scale: int) -> bytes:
    """Type 7: MAJOR or MINOR."""
    return _small(7, scale)


def encode_daw_mode(on: bool) -> bytes:
    """Type 8; off also makes the plug-in forget the loop."""
    return _flag(8, on)


def encode_key_enabled(enabled: bool) -> bytes:
    return _flag(9, enabled)


def encode_scale_enabled(enabled: bool) -> bytes:
    return _flag(10, enabled)


def encode_transport_query() -> bytes:
    """Type 11: answered at once by a Transport snapshot, after everything sent before it."""
    return b"\x0b"


def encode_clear() -> bytes:
    """Type 12: forget the loop's events and stop its notes; the loop length stays."""
    return b"\x0c"


def encode_loop_length(quarter_notes: float) -> bytes:
    """Type 13: the loop's length in quarter notes."""
    return b"\x0d" + _DOUBLE.pack(float(quarter_notes))


def frame(body: bytes) -> bytes:
    """The frame for a body: its length as 4 bytes big-endian, then the body."""
    if not body:
        raise ValueError("a frame needs a body of at least the type byte")
    if len(body) > MAX_FRAME:
        raise ValueError(f"a body of {len(body)} bytes is longer than the protocol's 1 MiB")
    return _LENGTH.pack(len(body)) + body


# --- Plug-in to companion ---------------------------------------------------------------------

@dataclass(frozen=True)
class Transport:
    """The host's transport as of one processing block (the 34-byte transport block)."""

    tempo: float  #: quarter notes per minute; 0 until the host delivered a transport
    numerator: int  #: time signature
    denominator: int
    song_position: float  #: quarter notes at the block start
    bar_position: float  #: quarter notes at the start of the current bar
    timestamp_ns: int  #: wall clock (ns since the Unix epoch) of the block; 0 for none

    @property
    def timestamp(self) -> Optional[float]:
        """The timestamp in seconds since the Unix epoch (as time.time()), None when 0."""
        return self.timestamp_ns / 1e9 if self.timestamp_ns else None

    def song_position_at(self, unix_time: float, playing: bool = True) -> float:
        """Where the playhead stands at ``unix_time`` (seconds, as time.time()) if it moved on at
        tempo since the block (it stands still when not playing)."""
        if not playing or not self.timestamp_ns:
            return self.song_position
        return self.song_position + (unix_time - self.timestamp_ns / 1e9) * self.tempo / 60.0

    @classmethod
    def unpack(cls, block: bytes) -> "Transport":
        return cls(*_TRANSPORT.unpack_from(block))


@dataclass(frozen=True)
class GenerateRequest:
    """Type 1: the user clicked Generate with this key (0 C ... 11 B) and scale (0 major, 1 minor)."""
    key: int
    scale: int


@dataclass(frozen=True)
class Tempo:
    """Type 2: the host's tempo changed."""
    bpm: float


@dataclass(frozen=True)
class PlayState:
    """Type 3: the host started or stopped; ``transport`` is the block just before the change."""
    playing: bool
    transport: Transport


@dataclass(frozen=True)
class Chord:
    """Type 4: the host's chord changed. Bit n of ``mask``: the interval of n + 1 semitones
    above ``key_note``."""
    root_note: int
    key_note: int
    mask: int


@dataclass(frozen=True)
class SkipNext:
    """Type 5: the user clicked skip next."""


@dataclass(frozen=True)
class SkipPrevious:
    """Type 6: the user clicked skip previous."""


@dataclass(frozen=True)
class TransportReply:
    """Type 7: the answer to a Transport request."""
    transport: Transport


@dataclass(frozen=True)
class KeyOption:
    """Type 8: the user picked a key."""
    value: int


@dataclass(frozen=True)
class ScaleOption:
    """Type 9: the user picked a scale."""
    value: int


@dataclass(frozen=True)
class TransportSnapshot:
    """Type 10: the answer to a Transport query."""
    transport: Transport


@dataclass(frozen=True)
class EnableDAWMode:
    """Type 11: the user clicked the DAW-mode button."""


@dataclass(frozen=True)
class PositionJump:
    """Type 12: the playhead moved other than by playing on."""
    transport: Transport


@dataclass(frozen=True)
class Unknown:
    """A body of a type outside the catalogue, or shorter than its type needs."""
    body: bytes


Message = Union[GenerateRequest, Tempo, PlayState, Chord, SkipNext, SkipPrevious, TransportReply,
                KeyOption, ScaleOption, TransportSnapshot, EnableDAWMode, PositionJump, Unknown]

# Body length each type needs, type byte included.
_NEEDS = {1: 3, 2: 9, 3: 2 + TRANSPORT_BLOCK_SIZE, 4: 5, 5: 1, 6: 1, 7: 1 + TRANSPORT_BLOCK_SIZE,
          8: 2, 9: 2, 10: 1 + TRANSPORT_BLOCK_SIZE, 11: 1, 12: 1 + TRANSPORT_BLOCK_SIZE}


def _signed(byte: int) -> int:
    return byte - 256 if byte >= 128 else byte


def decode(body: bytes) -> Message:
    """Decodes one body received from the plug-in. Extra bytes after what a type needs are
    ignored, as the plug-in ignores them in the companion's messages."""
    body = bytes(body)
    if not body or len(body) < _NEEDS.get(body[0], len(body) + 1):
        return Unknown(body)
    t = body[0]
    if t == 1:
        return GenerateRequest(_signed(body[1]), _signed(body[2]))
    if t == 2:
        return Tempo(_DOUBLE.unpack_from(body, 1)[0])
    if t == 3:
        return PlayState(body[1] == 1, Transport.unpack(body[2:]))
    if t == 4:
        return Chord(_signed(body[1]), _signed(body[2]), (body[3] << 8) | body[4])
    if t == 5:
        return SkipNext()
    if t == 6:
        return SkipPrevious()
    if t == 7:
        return TransportReply(Transport.unpack(body[1:]))
    if t == 8:
        return KeyOption(_signed(body[1]))
    if t == 9:
        return ScaleOption(_signed(body[1]))
    if t == 10:
        return TransportSnapshot(Transport.unpack(body[1:]))
    if t == 11:
        return EnableDAWMode()
    return PositionJump(Transport.unpack(body[1:]))


class FrameError(ValueError):
    """The stream is not a sequence of frames (a length of 0 or above 1 MiB)."""


class FrameReader:
    """Cuts a byte stream into frame bodies. feed() the bytes as they arrive, then take the
    complete bodies with bodies(). Not thread-safe: one reader per connection, one thread."""

    def __init__(self) -> None:
        self._buffer = bytearray()

    def feed(self, data: bytes) -> None:
        self._buffer += data

    @property
    def pending(self) -> int:
        """Bytes received that do not make a whole frame yet."""
        return len(self._buffer)

    def next_length(self) -> Optional[int]:
        """The body length of the next frame once its header is in; raises FrameError for a
        length the protocol does not allow."""
        if len(self._buffer) < FRAME_HEADER_SIZE:
            return None
        length = _LENGTH.unpack_from(self._buffer)[0]
        if length == 0:
            raise FrameError("a frame of length 0")
        if length > MAX_FRAME:
            raise FrameError(f"a frame announcing {length} bytes, more than the protocol's 1 MiB")
        return length

    def next_body(self) -> Optional[bytes]:
        """The next complete body, or None until more bytes arrive."""
        length = self.next_length()
        if length is None or len(self._buffer) < FRAME_HEADER_SIZE + length:
            return None
        body = bytes(self._buffer[FRAME_HEADER_SIZE:FRAME_HEADER_SIZE + length])
        del self._buffer[:FRAME_HEADER_SIZE + length]
        return body

    def bodies(self) -> List[bytes]:
        out = []
        while True:
            body = self.next_body()
            if body is None:
                return out
            out.append(body)
