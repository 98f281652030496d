"""The hex examples of docs/protocol.md, read from the document itself: every companion message
must be what the Python encoder builds, every plug-in message must decode into the values the
guide names. The C++ test reads the same examples, so the guide, the C++ library, the plug-in's
bridge and this package agree on one document."""

import math
import pathlib
import struct

import pytest

from tandrel import protocol as p
from tandrel.music import Event, Note, loop_bodies, scale_pitches

GUIDE = pathlib.Path(__file__).resolve().parents[2] / "docs" / "protocol.md"


def read_examples(path):
    """Every block "```hex NAME" ... "```": the bytes (pairs of hex digits) before each "#"."""
    examples, name = {}, None
    for line in path.read_text(encoding="utf-8").splitlines():
        if name is None and line.startswith("```hex "):
            name = line[len("```hex "):]
            assert name not in examples, f"example {name} appears twice"
            examples[name] = bytearray()
        elif name is not None and line.startswith("```"):
            name = None
        elif name is not None:
            for word in line.split("#")[0].split():
                if word != "|":
                    assert len(word) == 2, f"in example {name}: {word}"
                    examples[name].append(int(word, 16))
    return {k: bytes(v) for k, v in examples.items()}


EXAMPLES = read_examples(GUIDE)

INCOMING = {
    "event-note-on": p.encode_note_on(3.5, 60, 100),
    "event-note-off-now": p.encode_note_off(p.PLAY_NOW, 60),
    "event-control-change": p.encode_event(0.5, 0xB1, 7, 80),
    "title": p.encode_title("Pattern 1 in D minor"),
    "transport-request": p.encode_transport_request(),
    "generation-status": p.encode_generation_status(p.GENERATED),
    "track-index": p.encode_track_index(3),
    "key": p.encode_key(2),
    "scale": p.encode_scale(p.MINOR),
    "daw-mode": p.encode_daw_mode(True),
    "key-enabled": p.encode_key_enabled(True),
    "scale-enabled": p.encode_scale_enabled(False),
    "transport-query": p.encode_transport_query(),
    "clear": p.encode_clear(),
    "loop-length": p.encode_loop_length(8.0),
}

PLAYING = p.Transport(120.0, 4, 4, 8.0, 8.0, 1_700_000_000_000_000_000)
OUTGOING = {
    "generate": p.GenerateRequest(key=2, scale=1),
    "tempo": p.Tempo(120.0),
    "play-state": p.PlayState(True, PLAYING),
    "chord": p.Chord(root_note=6, key_note=2, mask=0x0048),
    "skip-next": p.SkipNext(),
    "skip-previous": p.SkipPrevious(),
    "enable-daw-mode": p.EnableDAWMode(),
    "transport-reply": p.TransportReply(p.Transport(90.0, 3, 4, 1.5, 0.0, 1_765_800_000_250_000_000)),
    "key-option": p.KeyOption(11),
    "scale-option": p.ScaleOption(0),
    "transport-snapshot": p.TransportSnapshot(p.Transport(0.0, 4, 4, 0.0, 0.0, 0)),
    "position-jump": p.PositionJump(p.Transport(120.0, 4, 4, 0.0, 0.0, 1_765_800_000_500_000_000)),
}


def body_of(name, frame_bytes):
    (length,) = struct.unpack(">I", frame_bytes[:4])
    assert length == len(frame_bytes) - 4, f"{name}: the length field does not match the bytes"
    return frame_bytes[4:]


def test_every_example_is_checked_and_every_type_has_one():
    assert set(EXAMPLES) == set(INCOMING) | set(OUTGOING)
    assert not set(INCOMING) & set(OUTGOING)
    assert {EXAMPLES[n][4] for n in INCOMING} == set(range(1, 14))
    assert {EXAMPLES[n][4] for n in OUTGOING} == set(range(1, 13))


@pytest.mark.parametrize("name", sorted(INCOMING))
def test_companion_message_matches_the_encoder(name):
    assert p.frame(INCOMING[name]).hex(" ") == EXAMPLES[name].hex(" ")


@pytest.mark.parametrize("name", sorted(OUTGOING))
def test_plugin_message_decodes_to_the_documented_values(name):
    body = body_of(name, EXAMPLES[name])
    assert p.decode(body) == OUTGOING[name]
    # Extra bytes are ignored; a body one byte short of its type is Unknown.
    assert p.decode(body + b"\x00\x7f") == OUTGOING[name]
    if len(body) > 1:
        assert p.decode(body[:-1]) == p.Unknown(body[:-1])


def test_the_guides_comments_state_the_timestamps_in_nanoseconds():
    # The 1,700,000,000,000,000,000 ns of the play-state example are 2023-11-14 in seconds.
    assert PLAYING.timestamp == 1_700_000_000.0
    assert OUTGOING["transport-snapshot"].transport.timestamp is None


@pytest.mark.parametrize("body, expected", [
    (b"", p.Unknown(b"")),
    (b"\x00", p.Unknown(b"\x00")),
    (b"\x0d" + bytes(40), p.Unknown(b"\x0d" + bytes(40))),  # types end at 12
    (b"\x08\xff", p.KeyOption(-1)),  # small integers are signed
    (b"\x01\x80\x7f", p.GenerateRequest(-128, 127)),
    (b"\x04\xfe\x00\xff\x01", p.Chord(-2, 0, 0xFF01)),  # the mask alone is big-endian
    (b"\x03\x02" + bytes(34), p.PlayState(False, p.Transport(0.0, 0, 0, 0.0, 0.0, 0))),  # only 1 is true
])
def test_decoder_edges(body, expected):
    assert p.decode(body) == expected


def test_transport_block_fields_sit_at_their_documented_offsets():
    block = bytearray(34)
    block[0:8] = struct.pack("<d", 97.5)
    block[8], block[9] = 7, 8
    block[10:18] = struct.pack("<d", -3.25)
    block[18:26] = struct.pack("<d", 1e300)
    block[26:34] = (-1000).to_bytes(8, "little", signed=True)
    t = p.decode(b"\x0c" + bytes(block)).transport
    assert (t.tempo, t.numerator, t.denominator, t.song_position, t.bar_position,
            t.timestamp_ns) == (97.5, 7, 8, -3.25, 1e300, -1000)
    moving = p.Transport(120.0, 4, 4, 8.0, 8.0, 1_000_000_000)
    assert moving.song_position_at(2.5) == 11.0  # 1.5 s at 2 quarter notes per second
    assert moving.song_position_at(2.5, playing=False) == 8.0


def test_encoders_keep_the_low_eight_bits_and_refuse_what_a_data_byte_cannot_hold():
    assert p.encode_track_index(-1) == b"\x05\xff"
    assert p.encode_key(256 + 3) == b"\x06\x03"
    assert p.encode_title("Ünïcode ♪") == b"\x02" + "Ünïcode ♪".encode()
    assert struct.unpack("<d", p.encode_event(-0.0, 0x90, 1, 2)[1:9])[0] == 0.0
    assert math.isnan(struct.unpack("<d", p.encode_loop_length(float("nan"))[1:])[0])
    for bad in [(0.0, 256, 0, 0), (0.0, 0x90, -1, 0), (0.0, 0x90, 0, 300)]:
        with pytest.raises(ValueError):
            p.encode_event(*bad)
    with pytest.raises(ValueError):
        p.frame(b"")


def test_frame_reader_cuts_a_stream_fed_a_byte_at_a_time_and_refuses_bad_lengths():
    stream = b"".join(p.frame(b) for b in (b"\x05", b"\x02" + b"\x00" * 8, b"\x08\x03"))
    reader = p.FrameReader()
    bodies = []
    for i in range(len(stream)):
        reader.feed(stream[i:i + 1])
        bodies += reader.bodies()
    assert bodies == [b"\x05", b"\x02" + b"\x00" * 8, b"\x08\x03"]
    assert reader.pending == 0
    for header, message in [(b"\x00\x00\x00\x00", "length 0"),
                            (b"\x00\x10\x00\x01", "1048577 bytes, more than")]:
        reader = p.FrameReader()
        reader.feed(header)
        with pytest.raises(p.FrameError, match=message):
            reader.bodies()
    # Exactly 1 MiB is allowed.
    reader = p.FrameReader()
    reader.feed(b"\x00\x10\x00\x00" + b"\x02" * (1 << 20))
    assert len(reader.bodies()[0]) == 1 << 20


def test_loop_bodies_order_events_and_drop_those_at_or_after_the_end():
    bodies = loop_bodies([Note(60, 0.0, 1.0, 90), Note(60, 1.0, 4.0), Event(1.0, 0xB0, 7, 80),
                          Note(62, 3.5, 0.5), Event(4.0, 0x90, 1, 1)], 4.0, title="T")
    assert bodies == [
        p.encode_clear(), p.encode_loop_length(4.0),
        p.encode_note_on(0.0, 60, 90),
        p.encode_note_off(1.0, 60),  # the note off of the repeated pitch before its note on
        p.encode_note_on(1.0, 60, 100),
        p.encode_control_change(1.0, 7, 80),  # as given, after the note on
        p.encode_note_on(3.5, 62, 100),
        # 62's note off (4.0), 60's (5.0) and the event at 4.0 lie at or after the loop end
        p.encode_title("T"),
    ]
    with pytest.raises(ValueError):
        loop_bodies([Note(60, -1.0, 1.0)], 4.0)
    with pytest.raises(ValueError):
        loop_bodies([], 0.0)
    with pytest.raises(ValueError):
        loop_bodies([Note(60, 0.0, 1.0, 0)], 4.0)


def test_scale_pitches():
    assert scale_pitches(2, p.MINOR, 60, 72) == [60, 62, 64, 65, 67, 69, 70, 72]  # C is the 7th of D minor
    assert scale_pitches(0, p.MAJOR, 0, 12) == [0, 2, 4, 5, 7, 9, 11, 12]
