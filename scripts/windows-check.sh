#!/usr/bin/env bash
# The Windows bundle against the Linux companion: plays the demo session (scripts/demo.sh) once
# in the Linux test host with the Linux bundle and once in the Windows test host under Wine with
# the Windows bundle, the Linux tandrel-companion sending the loop over 127.0.0.1:12345 both
# times, and requires the same events at the same samples: output.mid byte for byte, and
# events.txt byte for byte but for its line ends (the Windows C library writes text with CRLF).
# Needs both builds (scripts/test.sh windows makes them).
# Usage: scripts/windows-check.sh LINUX_BUILD_DIR WINDOWS_BUILD_DIR
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
linux=$(cd "$1" && pwd)
windows=$(cd "$2" && pwd)
out="$windows/windows-check"
port=12345

# Waits (up to a minute) until nothing listens on the port: another plug-in there would take
# the companion.
wait_for_free_port() {
  for _ in $(seq 600); do
    (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null || return 0
    sleep 0.1
  done
  echo "windows-check: something keeps listening on 127.0.0.1:$port; close it and try again" >&2
  return 1
}

# One session: the companion plays the demo loop while the host given as arguments runs it.
session() {
  local dir=$1; shift
  wait_for_free_port
  rm -rf "$dir"
  mkdir -p "$dir"
  "$linux/tools/tandrel-companion" play examples/demo.mid >"$dir/companion.log" 2>&1 &
  local companion=$!
  local status=0
  "$@" --session "$dir" --loop-file examples/demo.mid --wait 60 --linger 3 >"$dir/host.txt" 2>&1 || status=$?
  kill -INT "$companion" 2>/dev/null || true
  wait "$companion" 2>/dev/null || true
  if [ $status -ne 0 ] || [ ! -s "$dir/events.txt" ]; then
    echo "windows-check: the session in $dir failed (status $status)" >&2
    cat "$dir/host.txt" "$dir/companion.log" >&2
    return 1
  fi
}

session "$out/linux" "$linux/tools/tandrel-vst3host" "$linux/TandrelBridge.vst3"
session "$out/windows" "$root/scripts/wine-run.sh" "$windows/wineprefix" "$windows/tools/tandrel-vst3host.exe" \
  "$windows/TandrelBridge.vst3"
grep -q "play-state" "$out/windows/companion.log" || {
  echo "windows-check: the companion received no transport report from the Windows plug-in" >&2
  exit 1
}
tr -d '\r' <"$out/windows/events.txt" >"$out/windows/events-lf.txt"
if ! cmp "$out/linux/output.mid" "$out/windows/output.mid" ||
   ! cmp "$out/linux/events.txt" "$out/windows/events-lf.txt"; then
  echo "windows-check: the sessions differ between Linux and Windows" >&2
  diff "$out/linux/events.txt" "$out/windows/events-lf.txt" | head -20 >&2 || true
  exit 1
fi
echo "windows-check: the Windows plug-in under Wine placed every event at the same sample as on Linux ($(wc -l <"$out/windows/events.txt") lines of events.txt, output.mid identical)"
