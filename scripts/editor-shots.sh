#!/usr/bin/env bash
# Renders the editor in each of its states into docs/editor/ (one PNG per state), through
# tandrel-editorhost and a companion connection that stays open while the picture is taken.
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

if [ ! -x "$build/tools/tandrel-editorhost" ] || [ ! -d "$build/TandrelBridge.vst3" ]; then
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$build" -j"$(nproc)" --target tandrel-editorhost TandrelBridge
fi
host=$build/tools/tandrel-editorhost
bundle=$build/TandrelBridge.vst3
out=$root/docs/editor
mkdir -p "$out"

pids=()
cleanup() {
  exec 3>&- 2>/dev/null || true
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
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

# --- the companion: one TCP connection on descriptor 3, frames written by hand ---------------
# A frame is the body's length (4 bytes, big-endian) and the body (type byte, then payload).
frame() {
  local n=$# bytes
  bytes=$(printf '\\x%02x\\x%02x\\x%02x\\x%02x' $((n >> 24 & 255)) $((n >> 16 & 255)) $((n >> 8 & 255)) $((n & 255)))
  for b in "$@"; do bytes+="\\x$b"; done
  printf "$bytes" >&3
}
hexbytes() { printf '%s' "$1" | od -An -v -tx1 | tr -s ' \n' ' '; }
send_title() { frame 02 $(hexbytes "$1"); }             # Title: type 2, UTF-8 text
send_daw_mode() { frame 08 "$1"; }                      # DAW mode: 01 on, 00 off
send_track() { frame 05 "$(printf '%02x' "$1")"; }      # Track index (0 is track 1)
send_generation() { frame 04 "$1"; }                    # 00 idle, 01 generating, 02 generated

drain_pid=""
connect() {
  for _ in $(seq 100); do
    if exec 3<>/dev/tcp/127.0.0.1/12345 2>/dev/null; then
      # Read what the plug-in reports (transport and so on) so its sends never block.
      cat <&3 >/dev/null &
      drain_pid=$!
      return 0
    fi
    sleep 0.05
  done
  echo "editor-shots: no plug-in listening on port 12345" >&2
  return 1
}
disconnect() {
  exec 3>&- 2>/dev/null || true
  [ -z "$drain_pid" ] || { kill "$drain_pid" 2>/dev/null || true; wait "$drain_pid" 2>/dev/null || true; }
  drain_pid=""
}

# shot NAME SCALE STEPS [editor host options...]: opens the editor, runs the function STEPS (or
# "none") with the companion connected, and saves the window 2.5 s after it opened.
shot() {
  local name=$1 scale=$2 steps=$3
  shift 3
  "$host" "$bundle" --scale "$scale" --screenshot "$out/$name.png" --after 2500 --seconds 2.6 "$@" >/dev/null &
  local pid=$!
  if [ "$steps" != none ]; then
    connect
    "$steps"
  fi
  wait "$pid"
  disconnect
  echo "docs/editor/$name.png"
}

connected_off() { send_daw_mode 00; send_track 2; }
connected_on() { send_daw_mode 01; send_track 2; }
generating() { connected_on; send_generation 01; }
generated() {
  connected_on
  send_title "Élégie für Saxophon und Streicher – Variation № 7 in Fis-Dur (Überarbeitete Fassung, Café Åkerlund)"
  send_generation 02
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
