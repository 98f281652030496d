"""Plays a Standard MIDI File as the plug-in's loop and keeps it playing: after a lost
connection it connects again and sends the loop again. Ctrl-C (or SIGTERM) clears it.

    python3 play_midi.py song.mid [--loop BEATS] [--port N] [--wait SECONDS]
"""
import argparse
import os
import signal
import sys

import tandrel
from tandrel.midifile import MidiFileError, read_midi_file


def interrupt(*_):
    raise KeyboardInterrupt


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("file")
    parser.add_argument("--loop", type=float, help="loop length in quarter notes (default: whole bars)")
    parser.add_argument("--port", type=int, default=12345)
    parser.add_argument("--wait", type=float, default=None, help="seconds to keep trying to connect")
    args = parser.parse_args()
    try:
        song = read_midi_file(args.file)
    except (OSError, MidiFileError) as error:
        sys.exit(f"play_midi: {error}")
    length = args.loop or song.default_loop_length()
    kept = [e for e in song.events if e.time < length]
    title = f"{os.path.basename(args.file)}: {len(kept)} events, loop {length:g} beats"
    signal.signal(signal.SIGTERM, interrupt)  # SIGTERM ends the program like Ctrl-C
    try:
        with tandrel.Companion(port=args.port, connect_timeout=args.wait, auto_reconnect=True) as c:
            c.send_loop(song.events, length, title=title)
            print(f"play_midi: sent the loop: {title}", file=sys.stderr, flush=True)
            try:
                c.serve(on_report=lambda report: print(report, flush=True))
            except KeyboardInterrupt:
                c.clear()
    except tandrel.TandrelError as error:
        sys.exit(f"play_midi: {error}")
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()
