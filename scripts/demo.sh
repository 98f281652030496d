#!/usr/bin/env bash
# The demo: hear and see Tandrel Bridge play a companion's loop, headless, in one command.
#
# Installs what is missing, builds Release, installs the bundle to ~/.vst3 (or to
# $TANDREL_VST3_INSTALL_DIR), then plays a session: the headless host loads the installed bundle
# and plays 8 bars at 120 BPM, 48 kHz, 256-sample blocks (start, a jump back to bar 1 in bar 5,
# stop) while `tandrel-companion play examples/demo.mid` sends the loop. Writes build/demo/:
# output.mid, output.wav, pianoroll.png, events.txt, companion.log.
# Usage: scripts/demo.sh [--no-build]   (--no-build: use the bundle and tools already built)
# Exit status: 0 when every note came at its exact sample, 3 when the session ran but notes were
# missing or off, 1 on any other failure.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
build=1
[ "${1:-}" = "--no-build" ] && build=0

step() { printf '\033[1m==> %s\033[0m\n' "$*" >&2; }

dir="$root/build/release"
out="$root/build/demo"
dest="${TANDREL_VST3_INSTALL_DIR:-$HOME/.vst3}"
port=12345

if [ $build -eq 1 ]; then
  step "checking the Debian packages"
  bash scripts/deps.sh
  step "building Release into $dir"
  cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=Release -DTANDREL_TESTS=OFF \
    -DTANDREL_VST3_INSTALL_DIR="$dest" >/dev/null
  cmake --build "$dir" -j"$(nproc)" --target TandrelBridge tandrel-vst3host tandrel-companion
fi
step "installing the bundle into $dest"
mkdir -p "$dest"
rm -rf "$dest/TandrelBridge.vst3"
cp -R "$dir/TandrelBridge.vst3" "$dest/"
bundle="$dest/TandrelBridge.vst3"

# Another plug-in instance (a DAW with Tandrel Bridge open) would take the companion.
if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
  echo "demo: something already listens on 127.0.0.1:$port (a DAW with Tandrel Bridge open?); close it and try again" >&2
  exit 1
fi

step "playing the session (the host waits until the companion's loop has arrived, then rolls)"
rm -rf "$out"
mkdir -p "$out"
"$dir/tools/tandrel-companion" play examples/demo.mid >"$out/companion.log" 2>&1 &
companion=$!
stop_companion() { kill -INT "$companion" 2>/dev/null && wait "$companion" 2>/dev/null || true; }
trap stop_companion EXIT

# After the stop the host keeps the plug-in running (as a DAW does) until the companion has
# printed the stop report, then ends it: the plug-in's network thread sends the reports the
# audio thread queued, and a plug-in removed at once would leave the last ones unsent.
"$dir/tools/tandrel-vst3host" "$bundle" --session "$out" --loop-file examples/demo.mid --wait 60 --linger 30 \
  >"$out/host.txt" &
host=$!
while kill -0 "$host" 2>/dev/null; do
  grep -q 'play-state stopped' "$out/companion.log" && break
  sleep 0.05
done
kill -TERM "$host" 2>/dev/null || true
status=0
wait "$host" || status=$?
grep -v -e "^onReceiveTitle " -e "^files: " "$out/host.txt" >"$out/summary.txt" || true
rm -f "$out/host.txt"
stop_companion
trap - EXIT
if [ ! -s "$out/output.mid" ]; then
  cat "$out/summary.txt" "$out/companion.log" >&2
  exit 1
fi

step "rendering output.wav with FluidSynth and the TimGM6mb soundfont"
fluidsynth -ni -q -g 1.4 -r 48000 -F "$out/output.wav" /usr/share/sounds/sf2/TimGM6mb.sf2 "$out/output.mid" \
  >/dev/null 2>&1

echo
echo "Tandrel Bridge demo"
echo "plug-in: $bundle"
cat "$out/summary.txt"
echo "the companion received:"
grep -E '^(tempo|play-state|position-jump|transport|chord)' "$out/companion.log" | sed 's/^/  /' || true
wav_bytes=$(stat -c %s "$out/output.wav")
echo "output.wav: $(( (wav_bytes - 44) / (48000 * 4) )) s of 48 kHz stereo (TimGM6mb General MIDI piano)"
echo "files: $out/{output.mid,output.wav,pianoroll.png,events.txt,companion.log}"
exit $status
