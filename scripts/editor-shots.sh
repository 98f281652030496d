#!/usr/bin/env bash
# Renders the editor in each of its states into docs/editor/ (one PNG per state), through
# tandrel-editorhost and `tandrel-companion send --stdin`, whose connection stays open while the
# picture is taken.
# Usage: scripts/editor-shots.sh [BUILD_DIR]   (default build/plain; builds what is missing)
# Runs in a private network namespace when it can, so a plug-in elsewhere on port 12345 does not
# disturb the pictures; starts its own Xvfb when DISPLAY is not set.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/plain}
case "$build" in /*) ;; *) build="$PWD/$build" ;; esac

if [ -z "${TANDREL_SHOTS_NETNS:-}" ] && command -v unshare >/dev/null && unshare -n true 2>/dev/null; then
  exec unshare -n env TANDREL_SHOTS_NETNS=1 bash -c 'ip link set lo up && exec bash "$0" "$@"' "$0" "$build"
fi

if [ ! -x "$build/tools/tandrel-editorhost" ] || [ ! -x "$build/tools/tandrel-companion" ] ||
  [ ! -d "$build/TandrelBridge.vst3" ]; then
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$build" -j"$(nproc)" --target tandrel-editorhost tandrel-companion TandrelBridge
fi
host=$build/tools/tandrel-editorhost
companion=$build/tools/tandrel-companion
bundle=$build/TandrelBridge.vst3
out=$root/docs/editor
mkdir -p "$out"

log=$(mktemp)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -f "$log" "$log.host"
}
trap cleanup EXIT
if [ -z "${DISPLAY:-}" ]; then
  for n in $(seq 90 120); do
    [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] && continue
    Xvfb ":$n" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
    pids+=($!)
    export DISPLAY=":$n"
    for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X$n" ] && break; sleep 0.1; done
    break
  done
fi

# shot NAME SCALE STEPS [editor host options...]: opens the editor and saves the window 2.5 s after
# it opened. Unless STEPS is "none", the function STEPS prints companion messages (one per line, as
# `tandrel-companion send` takes them); they go to the plug-in over one connection, which is held
# until the editor host reports the picture saved.
shot() {
  local name=$1 scale=$2 steps=$3 companion_pid=""
  shift 3
  # Line-buffered, so that its "screenshot: ..." line is in the file as soon as it is printed.
  stdbuf -oL "$host" "$bundle" --scale "$scale" --screenshot "$out/$name.png" --after 2500 --seconds 2.6 "$@" >"$log.host" &
  local pid=$!
  if [ "$steps" != none ]; then
    {
      "$steps"
      until grep -q '^screenshot:' "$log.host" || ! kill -0 "$pid" 2>/dev/null; do sleep 0.05; done
    } | "$companion" --wait 10 send --stdin 2>"$log" &
    companion_pid=$!
  fi
  wait "$pid"
  if [ -n "$companion_pid" ] && ! wait "$companion_pid"; then
    cat "$log" >&2
    echo "editor-shots: the companion failed for $name" >&2
    return 1
  fi
  echo "docs/editor/$name.png"
}

connected_off() { printf '%s\n' "daw-mode off" "track 2"; }
connected_on() { printf '%s\n' "daw-mode on" "track 2"; } # index 2: track 3 lit
generating() {
  connected_on
  echo "status generating"
}
generated() {
  connected_on
  echo "title Élégie für Saxophon und Streicher – Variation № 7 in Fis-Dur (Überarbeitete Fassung, Café Åkerlund)"
  echo "status generated"
}

shot waiting 1 none
# Another program holds the port: the plug-in cannot listen.
python3 -c 'import socket, time
s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("0.0.0.0", 12345)); s.listen(1); time.sleep(30)' &
squatter=$!
pids+=("$squatter")
for _ in $(seq 100); do
  ss -ltn 2>/dev/null | grep -q ':12345 ' && break
  sleep 0.1
done
shot error 1 none
kill "$squatter" 2>/dev/null || true
wait "$squatter" 2>/dev/null || true
shot connected 1 connected_off
shot daw-mode 1 connected_on
shot generating 1 generating
shot generated 1 generated
# The key menu (window pixel 113,202 in the key panel) opened by a real click.
shot key-menu 1 connected_on --click 113,202@1500
shot connected-2x 2 connected_off
