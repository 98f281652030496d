#!/usr/bin/env bash
# The Windows bundle against the Linux companion: plays the demo session (scripts/demo.sh) once
# in the Linux test host with the Linux bundle and once in the Windows test host under Wine with
# the Windows bundle, the Linux tandrel-companion sending the loop over 127.0.0.1:12345 both
# times, and requires the same events at the same samples (events.txt and output.mid, byte for
# byte). Needs both builds (scripts/test.sh windows makes them).
# Usage: scripts/windows-check.sh LINUX_BUILD_DIR WINDOWS_BUILD_DIR
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
linux=$(cd "$1" && pwd)
windows=$(cd "$2" && pwd)
out="$windows/windows-check"
port=12345

if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
  echo "windows-check: something already listens on 127.0.0.1:$port; close it and try again" >&2
  exit 1
fi

# One session: the companion plays the demo loop while the host given as arguments runs it.
session() {
  local dir=$1; shift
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
for file in events.txt output.mid; do
  if ! cmp "$out/linux/$file" "$out/windows/$file"; then
    echo "windows-check: $file differs between Linux and Windows" >&2
    diff "$out/linux/$file" "$out/windows/$file" | head -20 >&2 || true
    exit 1
  fi
done
echo "windows-check: the Windows plug-in under Wine placed every event at the same sample as on Linux ($(wc -l <"$out/windows/events.txt") lines of events.txt, output.mid identical)"
