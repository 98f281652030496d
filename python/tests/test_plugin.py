"""The Python clients and examples against the built plug-in, loaded in the command-driven test
host (tandrel-scripthost) and serving its fixed port 127.0.0.1:12345. The host plays at 120 BPM
and 48 kHz: a quarter note is 24000 samples."""

import asyncio
import os
import queue
import signal
import subprocess
import sys
import threading
import time

import pytest

import tandrel
from tandrel import protocol as p
from conftest import PYTHON_DIR

QUARTER = 24000
CONNECTED, LOST = 3, 4

# 96 ticks per quarter note: a tick is 250 samples. A repeated pitch at one position (62 at
# 1.0), a control change, a note reaching past the loop end (stopped there by the plug-in).
LOOP_TICKS = 4 * 96
TICKS = [  # (tick, status, data1, data2)
    (0, 0x90, 60, 100), (48, 0x80, 60, 0), (48, 0xB0, 7, 80), (72, 0x90, 62, 90),
    (96, 0x80, 62, 0), (96, 0x90, 62, 127), (150, 0x80, 62, 0), (216, 0x90, 67, 64),
    (333, 0x80, 67, 0), (360, 0x90, 48, 110),
]
NOTES = [tandrel.Event(t / 96, s, a, b) for t, s, a, b in TICKS]


def expected_events(passes):
    """Where every event belongs, from the ticks alone: [kind, sample, number, value]."""
    kinds = {0x90: "on", 0x80: "off", 0xB0: "cc"}
    out = []
    for n in range(passes):
        start = n * LOOP_TICKS * 250
        out += [(kinds[s], start + t * 250, a, b) for t, s, a, b in TICKS]
        if n + 1 < passes:  # the loop end stops 48 (the last end lies just after the window)
            out.append(("off", start + LOOP_TICKS * 250, 48, 0))
    return sorted(out)


def same_events(emitted, expected):
    """The plug-in truncates offsets computed in floating point: an event whose exact sample is
    a whole number may come one sample early. Nothing else may differ."""
    assert len(emitted) == len(expected), (emitted, expected)
    left = list(emitted)
    for e in expected:
        match = [x for x in left if x[0] == e[0] and x[2:] == e[2:] and e[1] - 1 <= x[1] <= e[1]]
        assert match, f"missing {e} in {emitted}"
        left.remove(match[0])


def midi_file(path):
    """The loop as a Standard MIDI File (format 0), written here byte by byte."""
    track = bytearray(b"\x00\xff\x58\x04\x04\x02\x18\x08")  # 4/4
    last = 0
    for tick, status, a, b in TICKS:
        delta = tick - last
        last = tick
        track += (bytes([0x80 | (delta >> 7), delta & 0x7F]) if delta > 127 else bytes([delta]))
        track += bytes([status, a, b])
    track += b"\x00\xff\x2f\x00"
    path.write_bytes(b"MThd" + (6).to_bytes(4, "big") + b"\x00\x00\x00\x01\x00\x60"
                     + b"MTrk" + len(track).to_bytes(4, "big") + bytes(track))


def play_from_zero(host, passes=2):
    host.cmd("settle")  # serves the server's notes-off request: playback starts clean
    return host.play(passes * LOOP_TICKS * 250)


def run_program(args, env=None):
    return subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                            env=env)


def stop_program(process):
    process.send_signal(signal.SIGTERM)
    try:
        out, err = process.communicate(timeout=10)
    except subprocess.TimeoutExpired:
        process.kill()
        out, err = process.communicate()
    return process.returncode, out, err


def test_a_loop_from_python_plays_at_the_exact_samples_the_cli_and_the_example_play(
        host, companion_cli, example_env, tmp_path):
    # From the library.
    with tandrel.Companion(connect_timeout=10) as companion:
        host.cmd(f"wait-status {CONNECTED} 0 5000")
        companion.send_loop(NOTES, 4.0, title="python loop")
        assert host.wait("TextMessage")["Text"] == "python loop"
        from_python = play_from_zero(host)
    same_events(from_python, expected_events(2))
    # At 1.0 the repeated 62 is stopped before it starts again.
    assert [e[0] for e in from_python if e[2] == 62 and QUARTER - 1 <= e[1] <= QUARTER] == ["off", "on"]

    # The same loop as a file, from the C++ companion and from the example player, each on a
    # fresh plug-in (a new song position at 0).
    path = tmp_path / "loop.mid"
    midi_file(path)
    for program in ([companion_cli, "play", str(path), "--quiet", "--wait", "10"],
                    [sys.executable, str(PYTHON_DIR / "examples" / "play_midi.py"), str(path),
                     "--wait", "10"]):
        host.cmd("restart")
        process = run_program(program, example_env)
        try:
            title = host.wait("TextMessage")["Text"]
            assert title == f"loop.mid: {len(TICKS)} events, loop 4 beats"
            played = play_from_zero(host)
        finally:
            status, out, err = stop_program(process)
        assert played == from_python, f"{program[0]}: {err}"
        assert status == 0, err


def test_transport_reports_reach_the_asyncio_client(host):
    async def run():
        async with tandrel.AsyncCompanion(connect_timeout=10) as companion:
            before = await companion.sync()
            assert before == p.Transport(0.0, 4, 4, 0.0, 0.0, 0)  # nothing processed yet
            host.cmd("idle 512")
            host.cmd("play 2048")
            host.cmd("locate 8")
            host.cmd("play 1024")
            host.cmd("idle 512")
            reports = []
            async for report in companion.reports():
                reports.append(report)
                if isinstance(report, p.PlayState) and not report.playing:
                    break
            return reports, await companion.sync()

    reports, after = asyncio.run(asyncio.wait_for(run(), 20))
    assert [type(r) for r in reports] == [p.Tempo, p.PlayState, p.PositionJump, p.PlayState]
    assert reports[0] == p.Tempo(120.0)
    assert reports[1].playing
    jump = reports[2].transport
    assert (jump.tempo, jump.numerator, jump.denominator, jump.song_position,
            jump.bar_position) == (120.0, 4, 4, 8.0, 8.0)
    assert abs(jump.timestamp - time.time()) < 60
    # Stopped after 1024 samples from 8.0: 8 + 1024 / 24000 quarter notes.
    assert after.song_position == pytest.approx(8.0 + 1024 / QUARTER, abs=1e-9)
    assert after.bar_position == 8.0


def test_the_editors_requests_reach_the_callback_and_its_answers_reach_the_editor(host):
    seen = []

    def answer(request):
        seen.append(request)
        if isinstance(request, (p.GenerateRequest, p.SkipNext, p.SkipPrevious)):
            pitch = 60 + companion.key
            title = f"{type(request).__name__} {tandrel.key_name(companion.key, companion.scale)}"
            return tandrel.Phrase([tandrel.Note(pitch, 1.0, 1.0, 99)], 4.0, title=title, track=3)
        return None

    companion = tandrel.Companion(connect_timeout=10)
    companion.connect()
    stop = threading.Event()
    server = threading.Thread(target=companion.serve, args=(answer,), kwargs={"stop": stop})
    server.start()
    try:
        host.cmd(f"wait-status {CONNECTED} 0 5000")
        since = host.mark()
        host.cmd("editor Generate Key=2 Scale=1")
        assert host.wait("TextMessage", since)["Text"] == "GenerateRequest D minor"
        assert host.wait("TrackIndexChanged", since)["Value"] == 3
        statuses = [m for m in host_messages(host, "GenerationStatusChanged", since)]
        assert statuses == [1, 2]
        for command, message, value in [("editor KeyOption Value=9", "KeyChanged", 9),
                                        ("editor ScaleOption Value=0", "ScaleChanged", 0),
                                        ("editor EnableDAWMode", "DAWModeChanged", 1)]:
            since = host.mark()
            host.cmd(command)
            assert host.wait(message, since)["Value"] == value, command
        since = host.mark()
        host.cmd("editor SkipNext")
        assert host.wait("TextMessage", since)["Text"] == "SkipNext A major"
        since = host.mark()
        host.cmd("editor SkipPrevious")
        assert host.wait("TextMessage", since)["Text"] == "SkipPrevious A major"
        # The last answer plays: A4 from beat 1 to 2.
        host.cmd("settle")
        same_events(host.play(4 * QUARTER), [("on", QUARTER, 69, 99), ("off", 2 * QUARTER, 69, 0)])
    finally:
        stop.set()
        server.join(5)
        companion.close()
    assert seen == [p.GenerateRequest(2, 1), p.KeyOption(9), p.ScaleOption(0), p.EnableDAWMode(),
                    p.SkipNext(), p.SkipPrevious()]
    assert (companion.key, companion.scale) == (9, 0)


def host_messages(host, message_id, since):
    """The Value of every message ``message_id`` from index ``since`` on (waiting for each)."""
    values = []
    index = since
    while True:
        found = host.cmd(f"wait {message_id} {index} 500", check=False)
        if not found["ok"]:
            return values
        values.append(found["attributes"]["Value"])
        index = found["index"] + 1


def test_the_client_reconnects_after_the_server_restarts_and_sends_its_state_again(host):
    companion = tandrel.Companion(connect_timeout=10, retry_interval=0.1, auto_reconnect=True)
    companion.connect()
    plain = tandrel.Companion(connect_timeout=10)
    try:
        companion.send_loop(NOTES, 4.0, title="kept")
        companion.set_key(4)
        assert host.wait("TextMessage")["Text"] == "kept"
        host.cmd("restart")  # a new plug-in on the same port; the old connection ends
        # Reading meets the end of the connection: the client connects again and sends again.
        deadline = time.monotonic() + 10
        while companion.connections < 2 and time.monotonic() < deadline:
            companion.receive(0.1)
        assert companion.connections == 2
        assert host.wait("TextMessage")["Text"] == "kept"
        assert host.wait("KeyChanged")["Value"] == 4
        same_events(play_from_zero(host, passes=1), expected_events(1))

        # Without auto_reconnect the end of the connection is an error naming the address.
        companion.close()
        since = host.mark()
        plain.connect()
        host.cmd(f"wait-status {CONNECTED} {since} 5000")
        host.cmd("shutdown")
        with pytest.raises(tandrel.ConnectionLost, match="127.0.0.1:12345 was lost"):
            plain.receive(5)
        with pytest.raises(tandrel.ConnectError, match="127.0.0.1:12345 .*Connection refused"):
            plain.connect(timeout=0.3)
    finally:
        companion.close()
        plain.close()


def test_the_example_generator_plays_its_walk_through_the_plugin(host, example_env):
    process = run_program([sys.executable, "-u", str(PYTHON_DIR / "examples" / "generate.py"), "7"],
                          example_env)
    try:
        host.cmd(f"wait-status {CONNECTED} 0 10000")
        since = host.mark()
        host.cmd("editor Generate Key=2 Scale=1")
        assert host.wait("TextMessage", since)["Text"] == "Walk 1 in D minor"
        host.cmd("settle")
        emitted = host.play(8 * QUARTER)
        since = host.mark()
        host.cmd("editor SkipNext")
        assert host.wait("TextMessage", since)["Text"] == "Walk 2 in D minor"
    finally:
        status, out, err = stop_program(process)
    # Sixteen eighth notes (12000 samples apart) in D minor, each stopped 0.45 quarters later.
    ons = sorted((e for e in emitted if e[0] == "on"), key=lambda e: e[1])
    assert len(ons) == 16, (emitted, err)
    assert all((e[2] - 2) % 12 in (0, 2, 3, 5, 7, 8, 10) and 57 <= e[2] <= 81 for e in ons)
    same_events(emitted, [("on", n * 12000, e[2], e[3]) for n, e in enumerate(ons)]
                + [("off", n * 12000 + 10800, e[2], 0) for n, e in enumerate(ons)])
    assert "connected to 127.0.0.1:12345" in out


def test_the_example_monitor_prints_the_transport(host, example_env):
    process = run_program([sys.executable, "-u", str(PYTHON_DIR / "examples" / "monitor.py")],
                          example_env)
    lines = queue.Queue()
    threading.Thread(target=lambda: [lines.put(line.rstrip("\n")) for line in process.stdout],
                     daemon=True).start()

    def next_line():
        try:
            return lines.get(timeout=10)
        except queue.Empty:
            pytest.fail(f"the monitor printed nothing more: {stop_program(process)[2]}")

    try:
        # Its first line, the snapshot, comes before the host processes anything.
        assert next_line().startswith("now: 0.00 BPM 4/4, song 0.000, bar 0.000 (no timestamp)")
        host.cmd("idle 512")
        host.cmd("play 4096")
        host.cmd("idle 512")
        assert next_line() == "tempo 120.00 BPM"
        assert next_line().startswith("playing, before: 120.00 BPM 4/4, song 0.000")
        assert next_line().startswith("stopped, before: 120.00 BPM 4/4, song 0.1")
    finally:
        stop_program(process)


def test_play_now_notes_come_out_in_order_while_the_host_is_stopped(host):
    with tandrel.Companion(connect_timeout=10) as companion:
        host.cmd(f"wait-status {CONNECTED} 0 5000")
        host.cmd("settle")
        # At 600 BPM a quarter note is 0.1 s: 60 from 0 to 0.05 s, 64 from 0.05 to 0.1 s.
        notes = [tandrel.Note(60, 0.0, 0.5, 100), tandrel.Note(64, 0.5, 0.5, 80)]
        sender = threading.Thread(target=companion.play_now, args=(notes,), kwargs={"bpm": 600})
        started = time.monotonic()
        sender.start()
        emitted = []
        while len(emitted) < 4 and time.monotonic() - started < 10:
            emitted += [tuple(e) for e in host.cmd("idle 480")["events"]]  # 10 ms blocks
        sender.join(10)
        elapsed = time.monotonic() - started
    assert [(kind, pitch, value) for kind, _, pitch, value in emitted] == [
        ("on", 60, 100), ("off", 60, 0), ("on", 64, 80), ("off", 64, 0)]
    assert elapsed >= 0.09  # in real time: the last note off 0.1 s after the first note on


def test_the_asyncio_client_reconnects_after_the_server_restarts(host):
    async def run():
        async with tandrel.AsyncCompanion(connect_timeout=10, retry_interval=0.1,
                                          auto_reconnect=True) as companion:
            await companion.send_loop(NOTES, 4.0, title="from asyncio")
            assert host.wait("TextMessage")["Text"] == "from asyncio"
            host.cmd("restart")
            # The query meets the old connection's end: the client connects again, sends its
            # state again, then the query, and the snapshot comes from the new plug-in.
            await companion.sync(10)
            assert companion.connections == 2
            assert host.wait("TextMessage")["Text"] == "from asyncio"
            # Played while connected: the plug-in forgets the loop when the connection ends.
            same_events(play_from_zero(host, passes=1), expected_events(1))

    asyncio.run(run())
