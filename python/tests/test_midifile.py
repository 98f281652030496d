"""The MIDI file reader on files written here byte by byte: running status, note ons of velocity
0, skipped events, merged tracks, the default loop length, and the errors."""

import pytest

from tandrel.midifile import MidiFileError, parse_midi_file
from tandrel.music import Event


def header(fmt, tracks, division):
    return b"MThd" + (6).to_bytes(4, "big") + bytes([0, fmt, 0, tracks]) + division.to_bytes(2, "big")


def track(*events):
    body = b"".join(events) + b"\x00\xff\x2f\x00"
    return b"MTrk" + len(body).to_bytes(4, "big") + body


def at(delta, *data):
    # Variable-length delta (two bytes at most here).
    prefix = bytes([0x80 | (delta >> 7), delta & 0x7F]) if delta > 127 else bytes([delta])
    return prefix + bytes(data)


def test_two_tracks_after_a_conductor_merge_in_time_order():
    conductor = track(at(0, 0xFF, 0x58, 4, 3, 2, 24, 8),  # 3/4
                      at(0, 0xFF, 0x51, 3, 0x07, 0xA1, 0x20),  # 120 BPM
                      at(0, 0xFF, 0x03, 4, *b"Test"))
    melody = track(at(0, 0xC0, 5),  # program change: skipped
                   at(0, 0x90, 60, 100),
                   at(48, 60, 0),  # running status, velocity 0: a note off
                   at(0, 0xB0, 7, 80),
                   at(48, 0x90, 64, 112),
                   at(0, 0xF0, 3, 0x7E, 0x7F, 0xF7),  # system exclusive: skipped
                   at(0, 0xE0, 0, 64),  # pitch bend: skipped
                   at(144, 0x80, 64, 0))
    bass = track(at(96, 0x91, 36, 80), at(200, 0x81, 36, 64))
    song = parse_midi_file(header(1, 3, 96) + conductor + melody + bass)
    assert song.division == 96 and song.time_signature == (3, 4) and song.tempos == [(0.0, 120.0)]
    assert song.events == [
        Event(0.0, 0x90, 60, 100), Event(0.5, 0x80, 60, 0), Event(0.5, 0xB0, 7, 80),
        Event(1.0, 0x90, 64, 112),  # at one position in file order: the melody's track first
        Event(1.0, 0x91, 36, 80), Event(2.5, 0x80, 64, 0), Event(296 / 96, 0x81, 36, 64)]
    # The last event at 3.08 rounds up to two bars of 3/4.
    assert song.default_loop_length() == 6.0


@pytest.mark.parametrize("events, length", [
    ((at(0, 0x90, 60, 1), at(96, 0x80, 60, 0)), 4.0),  # one bar at least
    ((at(0, 0x90, 60, 1), at(384, 0x80, 60, 0)), 4.0),  # a note off on the end needs nothing
    ((at(384, 0xB0, 1, 1),), 8.0),  # a control change on the end would never play
])
def test_default_loop_length(events, length):
    assert parse_midi_file(header(0, 1, 96) + track(*events)).default_loop_length() == length


@pytest.mark.parametrize("data, text", [
    (b"RIFF" + bytes(20), "no MThd header"),
    (header(2, 1, 96), "format 2 is not supported"),
    (header(0, 1, 0xE728), "ticks-per-quarter-note"),
    (header(0, 2, 96) + track(at(0, 0x90, 60, 1)), "after 1 of 2 tracks"),
    (header(0, 1, 96) + b"MTrk\x00\x00\x00\x09\x00\x90\x3c", "truncated"),
    (header(0, 1, 96) + b"MTrk\x00\x00\x00\x03\x00\x90\x3c", "ends inside an event"),
    (header(0, 1, 96) + b"MTrk\x00\x00\x00\x03\x00\x3c\x01", "running status without"),
])
def test_bad_files_are_refused_with_the_reason(data, text):
    with pytest.raises(MidiFileError, match=text):
        parse_midi_file(data)
