#!/usr/bin/env bash
# The editor's UI-thread CPU in three states (idle: connected in DAW mode, nothing animating;
# waiting: no companion, the spinners turn; generating: the Generate button's spinner turns), for
# the Linux host and the Windows host under Wine, on the current X display, in a private network
# namespace. Each run measures from 5 s after opening (Wine's cold start) for 10 s.
# Usage: scripts/editor-cpu.sh [LINUX_BUILD_DIR] [WINDOWS_BUILD_DIR]   (defaults build/plain, build/windows)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
lbuild=$(realpath "${1:-$root/build/plain}")
wbuild=$(realpath "${2:-$root/build/windows}")
if [ -z "${TANDREL_CPU_NETNS:-}" ]; then
  exec unshare -n env TANDREL_CPU_NETNS=1 bash -c 'ip link set lo up && exec bash "$0" "$@"' "$0" "$lbuild" "$wbuild"
fi
companion=$lbuild/tools/tandrel-companion
prefix=${TANDREL_WINEPREFIX:-$wbuild/wineprefix}
run_host() {
  case "$1" in
    linux) "$lbuild/tools/tandrel-editorhost" "$lbuild/TandrelBridge.vst3" --after 5000 --seconds 15 --cpu ;;
    windows) "$root/scripts/wine-run.sh" "$prefix" "$wbuild/tools/tandrel-editorhost.exe" \
               "$wbuild/TandrelBridge.vst3" --after 5000 --seconds 15 --cpu
             WINEPREFIX="$prefix" wineserver -w ;;
  esac
}
# The pointer away from the window (Wine polls it while it is over a window of its own).
read -r screen_w screen_h <<<"$(xdotool getdisplaygeometry)"
xdotool mousemove $((screen_w - 1)) $((screen_h - 1))
for system in ${TANDREL_CPU_SYSTEMS:-linux windows}; do
  for state in idle waiting generating; do
    case "$state" in
      waiting) lines=() ;;
      idle) lines=("daw-mode on" "track 2") ;;
      generating) lines=("daw-mode on" "track 2" "status generating") ;;
    esac
    companion_pid=""
    if [ ${#lines[@]} -gt 0 ]; then
      { printf '%s\n' "${lines[@]}"; sleep 18; } | "$companion" --wait 20 send --stdin >/dev/null 2>&1 &
      companion_pid=$!
    fi
    result=$(run_host "$system" 2>/dev/null | tr -d '\r' | grep '^ui thread:' || echo "no figure")
    [ -z "$companion_pid" ] || { kill "$companion_pid" 2>/dev/null || true; wait "$companion_pid" 2>/dev/null || true; }
    echo "$system $state: $result"
  done
done
