#!/usr/bin/env bash
# The Windows twin of editor-shots.sh: renders the Windows build's editor (Direct2D, DirectWrite, WIC in
# a Win32 child window) under Wine, in the Windows editor host, into docs/editor/windows-*.png. The
# pictures are read back from the screen. The companion is the Linux build's tandrel-companion.
# Usage: scripts/editor-shots-windows.sh [WINDOWS_BUILD_DIR] [LINUX_BUILD_DIR]
#        (defaults build/windows and build/plain; builds what is missing)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
wbuild=${1:-$root/build/windows}
lbuild=${2:-$root/build/plain}
case "$wbuild" in /*) ;; *) wbuild="$PWD/$wbuild" ;; esac
case "$lbuild" in /*) ;; *) lbuild="$PWD/$lbuild" ;; esac

if [ -z "${TANDREL_SHOTS_NETNS:-}" ] && command -v unshare >/dev/null && unshare -n true 2>/dev/null; then
  exec unshare -n env TANDREL_SHOTS_NETNS=1 bash -c 'ip link set lo up && exec bash "$0" "$@"' "$0" "$wbuild" "$lbuild"
fi

if [ ! -f "$wbuild/tools/tandrel-editorhost.exe" ] || [ ! -d "$wbuild/TandrelBridge.vst3" ]; then
  # Configured as the test command configures it, so the two share the folder without surprises.
  cmake -S "$root" -B "$wbuild" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
    -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$wbuild" -j"$(nproc)" --target tandrel-editorhost TandrelBridge
fi
if [ ! -x "$lbuild/tools/tandrel-companion" ]; then
  cmake -S "$root" -B "$lbuild" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$lbuild" -j"$(nproc)" --target tandrel-companion
fi
host=$wbuild/tools/tandrel-editorhost.exe
companion=$lbuild/tools/tandrel-companion
bundle=$wbuild/TandrelBridge.vst3
prefix=${TANDREL_WINEPREFIX:-$wbuild/wineprefix}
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
wine_run() { "$root/scripts/wine-run.sh" "$prefix" "$@"; }

# shot NAME SCALE STEPS [editor host options...]: as in editor-shots.sh; a cold Wine start draws its
# first frame only after seconds, so the picture is taken later.
shot() {
  local name=$1 scale=$2 steps=$3 companion_pid=""
  shift 3
  stdbuf -oL "$root/scripts/wine-run.sh" "$prefix" "$host" "$bundle" --scale "$scale" \
    --screenshot "$out/windows-$name.png" --after 6000 --seconds 6.2 "$@" >"$log.host" 2>&1 &
  local pid=$!
  if [ "$steps" != none ]; then
    {
      "$steps"
      until grep -q '^screenshot:' "$log.host" || ! kill -0 "$pid" 2>/dev/null; do sleep 0.05; done
    } | "$companion" --wait 20 send --stdin 2>"$log" &
    companion_pid=$!
  fi
  wait "$pid" || { cat "$log.host" >&2; return 1; }
  if [ -n "$companion_pid" ] && ! wait "$companion_pid"; then
    cat "$log" >&2
    echo "editor-shots-windows: the companion failed for $name" >&2
    return 1
  fi
  echo "docs/editor/windows-$name.png"
}

connected_off() { printf '%s\n' "daw-mode off" "track 2"; }
connected_on() { printf '%s\n' "daw-mode on" "track 2"; }
generated() {
  connected_on
  echo "title Élégie für Saxophon und Streicher – Variation № 7 in Fis-Dur (Überarbeitete Fassung, Café Åkerlund)"
  echo "status generated"
}

wine_run wineboot -i >/dev/null 2>&1 || true
shot waiting 1 none
shot connected 1 connected_off
shot generated 1 generated
shot key-menu 1 connected_on --click 113,202@4500
shot connected-2x 2 connected_off
