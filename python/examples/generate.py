"""A generative companion: each Generate (or Skip next) in the plug-in's editor gets a new 2-bar
phrase, a random walk of eighth notes in the editor's key and scale, named in the title."""
import random
import sys

import tandrel

random.seed(sys.argv[1] if len(sys.argv) > 1 else None)  # optional seed: the same walks each run
phrases = 0


def answer(request):
    global phrases
    if not isinstance(request, (tandrel.GenerateRequest, tandrel.SkipNext)):
        return None  # Key, Scale and DAW mode are confirmed by the library
    phrases += 1
    pitches = tandrel.scale_pitches(companion.key, companion.scale, 57, 81)
    step, notes = len(pitches) // 2, []
    for eighth in range(16):
        step = min(max(step + random.choice((-2, -1, 1, 1, 2)), 0), len(pitches) - 1)
        notes.append(tandrel.Note(pitches[step], eighth * 0.5, 0.45, random.randint(70, 110)))
    name = f"Walk {phrases} in {tandrel.key_name(companion.key, companion.scale)}"
    return tandrel.Phrase(notes, length=8.0, title=name, track=phrases % 8)


with tandrel.Companion(connect_timeout=None, auto_reconnect=True) as companion:
    print(f"connected to {companion.address}; press Generate in the editor", flush=True)
    try:
        companion.serve(answer)
    except KeyboardInterrupt:
        companion.clear()
