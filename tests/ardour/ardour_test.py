#!/usr/bin/env python3
"""Ardour 7 plays the companion's loop through the built bundle.

For each run (a tempo, a block size, a sample rate) this test copies the bundle into a fresh
folder, indexes it with Ardour's VST 3 scanner, starts `tandrel-companion play` with a small
loop, and runs tests/ardour/session.lua in ardour7-lua on the "None (Dummy)" backend. The
script records the plug-in's MIDI output on two tracks: once while the transport rolls
through a locate, once while Ardour loops a range itself. Then this test checks every
recorded note against the loop (positions through the session's tempo map, within one
Ardour tick of 1/1920 quarter note, full lengths) and the play states the companion received.

Installs Debian's ardour through scripts/deps.sh when it is missing. Python standard library
only. Exit status 0 when every check passes.
"""

import argparse
import glob
import json
import os
import shutil
import signal
import subprocess
import sys
import threading
import time
from fractions import Fraction

TICKS = 1920  # Ardour's ticks per quarter note
LOOP_BEATS = 4
# The companion's loop: (position, pitch, velocity, length) in quarter notes. The downbeat, a
# short note, a note that ends exactly on a beat, an off-beat note, a note held to the loop end
# (the plug-in ends it there).
LOOP = [
    (Fraction(0), 60, 100, Fraction(1, 2)),
    (Fraction(1), 64, 90, Fraction(1, 4)),
    (Fraction(7, 4), 65, 80, Fraction(1, 4)),
    (Fraction(5, 2), 67, 70, Fraction(3, 4)),
    (Fraction(3), 72, 110, Fraction(1)),
]
DOWNBEAT_PITCH = 60

# Section 1: roll from 0, locate while rolling at beat 6 (to the run's "locate_to"), record at
# least 15 whole passes. Section 2: Ardour loops bars 5 and 6 for at least 8 cycles.
LOCATE_AT, PASSES = 6, 16
CYCLE_START, CYCLE_END, CYCLES = 16, 24, 9
MIN_PASSES, MIN_CYCLES = 15, 8

# A locate to a loop start (where a lost downbeat was first seen) and one to the middle of a pass.
RUNS = [
    {"tempo": Fraction(120), "block": 512, "rate": 48000, "locate_to": 32},
    {"tempo": Fraction(195, 2), "block": 256, "rate": 44100, "locate_to": 30},
]


class Failures:
    def __init__(self):
        self.lines = []

    def add(self, text):
        self.lines.append(text)

    def __bool__(self):
        return bool(self.lines)


def beats(ticks):
    return f"{ticks / TICKS:.4f}"


# --- Ardour ------------------------------------------------------------------------------------


def ensure_ardour(root):
    if shutil.which("ardour7-lua") and find_scanner():
        return
    print("ardour7-lua missing: installing Debian's ardour", flush=True)
    if subprocess.run(["bash", os.path.join(root, "scripts", "deps.sh"), "ardour"]).returncode != 0:
        sys.exit("installing Debian's ardour failed (scripts/deps.sh ardour)")
    if not shutil.which("ardour7-lua"):
        sys.exit("ardour7-lua is still missing after installing ardour")


def find_scanner():
    try:
        files = subprocess.run(["dpkg", "-L", "ardour"], capture_output=True, text=True, check=True).stdout
    except (OSError, subprocess.CalledProcessError):
        return None
    for line in files.splitlines():
        if line.endswith("/ardour-vst3-scanner") and os.access(line, os.X_OK):
            return line
    return None


def ardour_environment(work):
    env = dict(os.environ)
    env["XDG_CONFIG_HOME"] = os.path.join(work, "config")
    env["XDG_CACHE_HOME"] = os.path.join(work, "cache")
    env["VST3_PATH"] = os.path.join(work, "vst3")
    env.pop("DISPLAY", None)
    return env


def scan(work, bundle, scanner):
    """Copies the bundle to the folder Ardour searches and indexes it there; returns the
    scanner's output and whether it wrote its cache file."""
    folder = os.path.join(work, "vst3")
    os.makedirs(folder)
    copy = os.path.join(folder, os.path.basename(bundle.rstrip("/")))
    shutil.copytree(bundle, copy, symlinks=True)
    # Ardour trusts its cache only when the module is older than the cache in whole seconds.
    past = time.time() - 5
    for module in glob.glob(os.path.join(copy, "Contents", "*", "*.so")):
        os.utime(module, (past, past))
    env = ardour_environment(work)
    env["LD_LIBRARY_PATH"] = ":".join(filter(None, [os.path.dirname(scanner), env.get("LD_LIBRARY_PATH")]))
    result = subprocess.run([scanner, "-v", copy], env=env, capture_output=True, text=True, timeout=60)
    output = result.stdout + result.stderr
    # The scanner exits 0 even when loading fails: its cache file is the proof.
    if not glob.glob(os.path.join(work, "cache", "ardour7", "vst", "*.v3i")):
        return output, False
    return output, True


# --- the companion ------------------------------------------------------------------------------


def write_loop_file(path):
    """A format-0 Standard MIDI File of LOOP, 960 ticks per quarter note."""
    division = 960
    events = []
    for position, pitch, velocity, length in LOOP:
        events.append((int(position * division), 1, bytes([0x90, pitch, velocity])))
        events.append((int((position + length) * division), 0, bytes([0x80, pitch, 0])))
    events.sort(key=lambda e: (e[0], e[1]))  # note offs before note ons at one tick
    track = bytearray()
    now = 0
    for tick, _, data in events:
        track += variable_length(tick - now) + data
        now = tick
    track += b"\x00\xff\x2f\x00"
    with open(path, "wb") as f:
        f.write(b"MThd" + (6).to_bytes(4, "big") + (0).to_bytes(2, "big") + (1).to_bytes(2, "big"))
        f.write(division.to_bytes(2, "big"))
        f.write(b"MTrk" + len(track).to_bytes(4, "big") + bytes(track))


def variable_length(value):
    out = [value & 0x7F]
    value >>= 7
    while value:
        out.insert(0, 0x80 | (value & 0x7F))
        value >>= 7
    return bytes(out)


class Companion:
    """`tandrel-companion play` in the background: its JSON lines are what the plug-in reported."""

    def __init__(self, binary, work):
        self.work = work
        loop_file = os.path.join(work, "loop.mid")
        write_loop_file(loop_file)
        self.stdout = open(os.path.join(work, "companion.jsonl"), "w")
        self.stderr = open(os.path.join(work, "companion.log"), "w")
        self.process = subprocess.Popen(
            [binary, "--wait", "120", "play", loop_file, "--loop", str(LOOP_BEATS), "--json"],
            stdout=self.stdout, stderr=self.stderr, stdin=subprocess.DEVNULL)

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGINT)
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.stdout.close()
        self.stderr.close()

    def log(self):
        with open(os.path.join(self.work, "companion.log")) as f:
            return f.read()

    def messages(self):
        out = []
        with open(os.path.join(self.work, "companion.jsonl")) as f:
            for line in f:
                line = line.strip()
                if line.startswith("{"):
                    out.append(json.loads(line))
        return out


def run_ardour(command, work, timeout):
    """Runs the session script; returns (output, finished in time). The plug-in prints
    "onReceiveTitle ..." when a title arrives, and the companion sends its title after the
    loop: from that line on the plug-in holds the whole loop and a connected companion, and
    the script may roll (it waits for the file companion-ready)."""
    ready = os.path.join(work, "companion-ready")
    lines = []

    def read(stream):
        for line in stream:
            lines.append(line)
            if line.startswith("onReceiveTitle ") and not os.path.exists(ready):
                open(ready, "w").close()

    # Line buffering, so that the plug-in's line arrives while the script waits for it.
    process = subprocess.Popen(["stdbuf", "-oL"] + command, env=ardour_environment(work), text=True,
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                               errors="replace")
    reader = threading.Thread(target=read, args=(process.stdout,), daemon=True)
    reader.start()
    try:
        process.wait(timeout=timeout)
        finished = True
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()
        finished = False
    reader.join(timeout=5)
    return "".join(lines), finished


# --- one run ------------------------------------------------------------------------------------


def parse_records(text):
    """The session script's "@kind key=value ..." lines as (kind, {key: value}); an error's
    text is its "text"."""
    records = []
    for line in text.splitlines():
        if not line.startswith("@"):
            continue
        kind, _, rest = line[1:].partition(" ")
        fields = {"text": rest} if kind == "error" else dict(w.partition("=")[::2] for w in rest.split())
        records.append((kind, fields))
    return records


class Attempt:
    """One Ardour session of a run: scan, companion, ardour7-lua, and what they left."""

    def __init__(self, args, scanner, run, work):
        shutil.rmtree(work, ignore_errors=True)
        os.makedirs(work)
        self.failures = Failures()
        self.session_output = ""
        self.companion = None
        self.records = []
        self.scanner_output, scanned = scan(work, args.bundle, scanner)
        if not scanned:
            self.failures.add("the VST 3 scanner wrote no cache file")
            return
        self.companion = Companion(args.companion, work)
        command = ["ardour7-lua", args.script, f"dir={work}", f"tempo={float(run['tempo'])!r}",
                   f"block={run['block']}", f"rate={run['rate']}", f"speed={args.speed}",
                   f"loop={LOOP_BEATS}", f"locate_at={LOCATE_AT}", f"locate_to={run['locate_to']}",
                   f"passes={PASSES}", f"cycle_start={CYCLE_START}", f"cycle_end={CYCLE_END}",
                   f"cycles={CYCLES}"]
        try:
            self.session_output, finished = run_ardour(command, work, args.timeout)
            if not finished:
                self.failures.add(f"ardour7-lua did not finish within {args.timeout} s")
        finally:
            self.companion.stop()
        if os.path.exists(os.path.join(work, "records.txt")):
            with open(os.path.join(work, "records.txt")) as f:
                self.records = parse_records(f.read())
        kinds = [kind for kind, _ in self.records]
        for kind, fields in self.records:
            if kind == "error":
                self.failures.add("session script: " + fields["text"])
        if "done" not in kinds and not self.failures:
            self.failures.add("ardour7-lua ended before the session script finished")
        # Ardour itself ended while it set the session up (once it threw over a port it
        # registered twice): nothing of the plug-in's playing has been seen yet.
        self.broke_in_setup = (bool(self.failures) and finished and "recording" not in kinds and
                               "error" not in kinds)

    def print_logs(self):
        print("--- the scanner's output:\n" + self.scanner_output)
        print("--- Ardour's output:\n" + self.session_output)
        if self.companion:
            print("--- the companion's log:\n" + self.companion.log())
            print("--- what the companion received:")
            for m in self.companion.messages():
                print("  " + json.dumps(m))


def run_once(args, scanner, run, root_work):
    tempo, block, rate = run["tempo"], run["block"], run["rate"]
    name = f"{float(tempo):g} BPM, {block} samples, {rate} Hz"
    work = os.path.join(root_work, f"{float(tempo):g}-{block}-{rate}")
    started = time.monotonic()
    attempt = Attempt(args, scanner, run, work)
    if attempt.broke_in_setup:
        # One more try, shown in full: a fault of the plug-in at load fails the second time too.
        print(f"--- {name}: Ardour failed while setting the session up; trying once more")
        attempt.print_logs()
        attempt = Attempt(args, scanner, run, work)
    failures = attempt.failures
    if not failures:
        check_session(attempt.records, run, failures)
        check_companion(attempt.companion.messages(), attempt.records, run, failures)

    seconds = time.monotonic() - started
    if failures:
        print(f"--- {name}: FAILED ({seconds:.1f} s)")
        for line in failures.lines:
            print("  " + line)
        attempt.print_logs()
        print_notes(attempt.records)
        return False
    print(f"--- {name}: passed ({seconds:.1f} s)")
    return True


def print_notes(records):
    print("--- the recorded notes (quarter notes; loop position in brackets):")
    for kind, f in records:
        if kind == "region":
            start, length = int(f["start"]), int(f["length"])
            print(f"  {f['section']} region {f['index']}: {beats(start)} + {beats(length)}")
        elif kind == "stopped":
            print(f"  stopped at sample {f['sample']}; Ardour counted {f['xruns']} xruns so far")
        elif kind == "note":
            start, end = int(f["start"]), int(f["end"])
            print(f"  {f['section']} {f['region']}: pitch {f['pitch']} vel {f['velocity']} at {beats(start)} "
                  f"[{beats(start % (LOOP_BEATS * TICKS))}] length {beats(end - start)}")


# --- checks -------------------------------------------------------------------------------------


def expected_notes(window_start, window_end):
    """Every loop note that lies wholly inside [window_start, window_end), in ticks, and every
    note that overlaps it: (start, end, pitch, velocity, whole)."""
    loop = LOOP_BEATS * TICKS
    out = []
    first_pass = window_start // loop - 1
    for p in range(first_pass, window_end // loop + 1):
        base = p * loop
        for position, pitch, velocity, length in LOOP:
            start = base + int(position * TICKS)
            end = base + int(min(position + length, LOOP_BEATS) * TICKS)
            if end <= window_start or start >= window_end:
                continue
            out.append((start, end, pitch, velocity, start >= window_start and end <= window_end))
    return out


def match_notes(label, recorded, expected, failures):
    """Pairs recorded notes with expected ones (same pitch, start within one tick); reports
    missing, doubled, unexpected and shortened notes."""
    used = [0] * len(expected)
    for note in recorded:
        found = None
        for i, (start, _, pitch, _, _) in enumerate(expected):
            if pitch == note["pitch"] and abs(note["start"] - start) <= 1:
                found = i
                break
        if found is None:
            failures.add(f"{label}: unexpected note {note['pitch']} at {beats(note['start'])} "
                         f"(loop position {beats(note['start'] % (LOOP_BEATS * TICKS))})")
            continue
        used[found] += 1
        start, end, pitch, velocity, whole = expected[found]
        if used[found] > 1:
            failures.add(f"{label}: note {pitch} at {beats(start)} recorded {used[found]} times")
        if whole and abs(note["end"] - end) > 1:
            failures.add(f"{label}: note {pitch} at {beats(start)} lasts "
                         f"{beats(note['end'] - note['start'])} instead of {beats(end - start)}")
        if note["velocity"] != velocity:
            failures.add(f"{label}: note {pitch} at {beats(start)} has velocity {note['velocity']}, "
                         f"not {velocity}")
    for i, (start, _, pitch, _, whole) in enumerate(expected):
        if whole and used[i] == 0:
            what = "the downbeat" if pitch == DOWNBEAT_PITCH else "note"
            failures.add(f"{label}: {what} {pitch} at {beats(start)} (loop position "
                         f"{beats(start % (LOOP_BEATS * TICKS))}) is missing")


def tempo_map_errors(run, note):
    """The session's tempo map against exact arithmetic: where it puts the note's ticks."""
    errors = []
    for key, sample_key in (("start", "sample"), ("end", "end_sample")):
        exact = Fraction(note[key], TICKS) * 60 / run["tempo"] * run["rate"]
        if abs(note[sample_key] - exact) > 1:
            errors.append(f"beat {beats(note[key])} at sample {note[sample_key]}, not {float(exact):.1f}")
    return errors


def check_session(records, run, failures):
    loop = LOOP_BEATS * TICKS
    session = next((f for k, f in records if k == "session"), None)
    if int(session["block"]) != run["block"] or int(session["rate"]) != run["rate"]:
        failures.add(f"Ardour runs {session['block']} samples at {session['rate']} Hz, not "
                     f"{run['block']} at {run['rate']}")
    # Ardour keeps tempos in its own units: 97.5 becomes 97.49999991363732.
    if abs(float(session["tempo"]) - float(run["tempo"])) > 1e-6:
        failures.add(f"the session's tempo is {session['tempo']}, not {float(run['tempo']):g}")

    map_errors = []

    def notes(section, region):
        out = []
        for kind, f in records:
            if kind == "note" and f["section"] == section and int(f["region"]) == region:
                note = {k: int(f[k]) for k in ("pitch", "velocity", "start", "end", "sample", "end_sample")}
                map_errors.extend(tempo_map_errors(run, note))
                out.append(note)
        return out

    regions = {s: [{k: int(v) for k, v in f.items() if k != "section"} for k, f in records
                   if k == "region" and f["section"] == s] for s in ("take", "cycle")}

    # Section 1: one take from after the locate to the stop.
    if len(regions["take"]) != 1:
        failures.add(f"section 1 recorded {len(regions['take'])} regions, not one")
    else:
        region = regions["take"][0]
        start, end = region["start"], region["start"] + region["length"]
        whole_passes = (end // loop) - (-(-start // loop))
        if start < run["locate_to"] * TICKS:
            failures.add(f"section 1's take starts at {beats(start)}, "
                         f"before the locate to {run['locate_to']}")
        if whole_passes < MIN_PASSES:
            failures.add(f"section 1 recorded {whole_passes} whole loop passes, fewer than {MIN_PASSES}")
        match_notes("section 1", notes("take", 1), expected_notes(start, end), failures)

    # Section 2: Ardour makes one region per cycle; every whole cycle holds the loop twice.
    cycle_length = (CYCLE_END - CYCLE_START) * TICKS
    whole = [r for r in regions["cycle"]
             if abs(r["start"] - CYCLE_START * TICKS) <= 1 and abs(r["length"] - cycle_length) <= 1]
    if len(whole) < MIN_CYCLES:
        failures.add(f"section 2 recorded {len(whole)} whole cycles of {CYCLE_START}..{CYCLE_END}, "
                     f"fewer than {MIN_CYCLES} (regions: {len(regions['cycle'])})")
    expected = expected_notes(CYCLE_START * TICKS, CYCLE_END * TICKS)
    edge_notes = 0
    for r in whole:
        recorded = notes("cycle", r["index"])
        label = f"section 2, cycle {r['index']}"
        downbeat = CYCLE_START * TICKS
        if not any(n["pitch"] == DOWNBEAT_PITCH and abs(n["start"] - downbeat) <= 1 for n in recorded):
            failures.add(f"{label} does not start with the companion's downbeat")
        match_notes(label, recorded, expected, failures)
        edge_notes += sum(1 for n in recorded if n["end"] - n["start"] <= 1 and
                          (n["start"] <= downbeat + 1 or n["start"] >= CYCLE_END * TICKS - 1))
    if edge_notes:
        failures.add(f"section 2: {edge_notes} notes of at most one tick at cycle edges: the next pass's "
                     "downbeat was played in a cycle's last block as well as after the jump back (a cycle "
                     "ends on a whole sample and Ardour rounds the song positions it reports to 1/1920 "
                     "quarter note, so a cycle's last block can reach just past the loop's end)")
    if map_errors:
        failures.add(f"the tempo map puts {len(map_errors)} positions elsewhere than exact arithmetic, "
                     f"first {map_errors[0]}")


def check_companion(messages, records, run, failures):
    tempo = next(float(f["tempo"]) for k, f in records if k == "session")  # as Ardour holds it
    block_ticks = Fraction(run["block"], run["rate"]) * run["tempo"] / 60 * TICKS
    stops = [int(f["sample"]) for k, f in records if k == "stopped"]
    transport_kinds = ("play-state", "position-jump")
    reports = [m for m in messages if m.get("kind") in transport_kinds]
    for m in reports:
        t = m["transport"]
        if abs(t["tempo"] - tempo) > 1e-9 or t["numerator"] != 4 or t["denominator"] != 4:
            failures.add(f"companion: {m['kind']} carries {t['tempo']} BPM "
                         f"{t['numerator']}/{t['denominator']}, not {tempo!r} BPM 4/4")
    for m in messages:
        if m.get("kind") == "tempo" and abs(m["bpm"] - tempo) > 1e-9:
            failures.add(f"companion: tempo report {m['bpm']}, not {tempo:g}")

    def ticks(m):
        return Fraction(m["transport"]["song_position"]) * TICKS

    def stopped_at(sample):
        return Fraction(sample, run["rate"]) * run["tempo"] / 60 * TICKS

    plays = [m for m in reports if m["kind"] == "play-state"]
    shape = [m["playing"] for m in plays]
    if shape != [True, False, True, False, True, False]:
        failures.add("companion: play states " + ", ".join("start" if p else "stop" for p in shape) +
                     "; expected start, stop (locate), start, stop, start (loop), stop")
        return
    first_start, locate_stop, locate_start, take_stop, loop_start, loop_stop = plays

    def near(m, position, what):
        if abs(ticks(m) - position * TICKS) > 1:
            failures.add(f"companion: {what} at {m['transport']['song_position']}, not {position}")

    near(first_start, 0, "the first start")
    if not (LOCATE_AT * TICKS - block_ticks - 1 <= ticks(locate_stop) < run["locate_to"] * TICKS):
        failures.add(f"companion: the stop of the locate at {locate_stop['transport']['song_position']}, "
                     f"not between {LOCATE_AT} and {run['locate_to']}")
    # Ardour locates while rolling by stopping and starting again; the start carries the new position.
    near(locate_start, run["locate_to"], "the start after the locate")
    near(loop_start, CYCLE_START, "the start of the loop")
    # A stop carries the transport of the last rolling block: within one block before the stop.
    for m, sample, what in ((take_stop, stops[0], "section 1"), (loop_stop, stops[1], "section 2")):
        end = stopped_at(sample)
        if not (end - block_ticks - 1 <= ticks(m) <= end + 1):
            failures.add(f"companion: the stop of {what} at {m['transport']['song_position']}, but Ardour "
                         f"stopped at {float(end / TICKS):.4f}")

    # Position jumps: none while section 1 rolls except at 0 (Ardour's first rolling block can
    # come twice); each cycle of section 2 jumps back to the loop start.
    index = {id(m): i for i, m in enumerate(reports)}
    for m in reports[index[id(first_start)]:index[id(take_stop)]]:
        if m["kind"] == "position-jump" and ticks(m) > 1:
            failures.add(f"companion: a position jump to {m['transport']['song_position']} in section 1")
    during_loop = reports[index[id(loop_start)]:index[id(loop_stop)]]
    loop_jumps = [m for m in during_loop if m["kind"] == "position-jump"]
    for m in loop_jumps:
        near(m, CYCLE_START, "a jump of the loop")
    if len(loop_jumps) < MIN_CYCLES:
        failures.add(f"companion: {len(loop_jumps)} jumps back to the loop start, fewer than {MIN_CYCLES}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--bundle", required=True, help="the built TandrelBridge.vst3")
    parser.add_argument("--companion", required=True, help="the tandrel-companion program")
    parser.add_argument("--work", required=True, help="a folder for sessions and logs (emptied)")
    here = os.path.dirname(os.path.abspath(__file__))
    parser.add_argument("--root", default=os.path.dirname(os.path.dirname(here)), help="the repository")
    parser.add_argument("--speed", default="10x Speed", help="the dummy backend's speed")
    parser.add_argument("--timeout", type=float, default=150, help="seconds per Ardour run")
    args = parser.parse_args()
    args.script = os.path.join(here, "session.lua")

    started = time.monotonic()
    ensure_ardour(args.root)
    print(f"Ardour ready after {time.monotonic() - started:.1f} s", flush=True)
    scanner = find_scanner()
    if not scanner:
        sys.exit("ardour-vst3-scanner not found in package ardour")
    shutil.rmtree(args.work, ignore_errors=True)
    os.makedirs(args.work)
    ok = all([run_once(args, scanner, run, args.work) for run in RUNS])
    print(f"total {time.monotonic() - started:.1f} s")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
