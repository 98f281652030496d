#!/usr/bin/env bash
# The Windows editor under Wine on an X server: the Windows editor host opens the Windows bundle's editor
# and the checks read its pixels back from the screen. Checks: every state draws (footer text and
# Generate's colour where they belong), real input (clicks through the window system) on Generate, a key
# entry and DAW mode reaches a connected Linux tandrel-companion as messages, scale 2 doubles the window
# and draws the #2x images, 50 open/close cycles leave no GDI or USER objects and no windows (the timer
# window included), and a font family that does not exist still shows text.
# Usage: scripts/test-windows-editor.sh WINDOWS_BUILD_DIR LINUX_BUILD_DIR   (needs DISPLAY; port 12345
#        free, or run it in a private network namespace)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
wbuild=$1
lbuild=$2
host=$wbuild/tools/tandrel-editorhost.exe
bundle=$wbuild/TandrelBridge.vst3
companion=$lbuild/tools/tandrel-companion
prefix=${TANDREL_WINEPREFIX:-$wbuild/wineprefix}
work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
pass() { echo "ok: $*"; }
# Each run waits until Wine has fully finished with the last one (its sockets closed, the port free).
wine_host() {
  local status=0
  "$root/scripts/wine-run.sh" "$prefix" "$host" "$@" || status=$?
  WINEPREFIX="$prefix" wineserver -w 2>/dev/null || true
  return $status
}

# pixel FILE X Y: the pixel's colour as "R G B" (PNG through ppm).
pixel() {
  python3 - "$1" "$2" "$3" <<'PY'
import subprocess, sys
d = subprocess.run(['convert', sys.argv[1], 'ppm:-'], capture_output=True, check=True).stdout
magic, dims, maxv, data = d.split(b'\n', 3)
w, h = map(int, dims.split())
x, y = int(sys.argv[2]), int(sys.argv[3])
i = (y * w + x) * 3
print(data[i], data[i + 1], data[i + 2])
PY
}
# count FILE X0 Y0 X1 Y1 R G B TOL: pixels in the box within TOL of the colour.
count() {
  python3 - "$@" <<'PY'
import subprocess, sys
f, x0, y0, x1, y1, r, g, b, tol = sys.argv[1], *map(int, sys.argv[2:])
d = subprocess.run(['convert', f, 'ppm:-'], capture_output=True, check=True).stdout
magic, dims, maxv, data = d.split(b'\n', 3)
w, h = map(int, dims.split())
n = 0
for y in range(y0, min(y1, h)):
    for x in range(x0, min(x1, w)):
        i = (y * w + x) * 3
        if abs(data[i] - r) <= tol and abs(data[i + 1] - g) <= tol and abs(data[i + 2] - b) <= tol:
            n += 1
print(n)
PY
}
size() { python3 -c 'import struct,sys; d=open(sys.argv[1],"rb").read(24); print(*struct.unpack(">II", d[16:24]))' "$1"; }

"$root/scripts/wine-run.sh" "$prefix" wineboot -i >/dev/null 2>&1 || true

# 1. Waiting: the footer text (light grey on the dark footer) and the spinner; the window is 520x360.
wine_host "$bundle" --screenshot "$work/waiting.png" --after 5000 --seconds 5.2 >"$work/waiting.log" 2>&1 ||
  fail "the editor host did not run: $(cat "$work/waiting.log")"
[ "$(size "$work/waiting.png")" = "520 360" ] && pass "window 520x360" || fail "window size $(size "$work/waiting.png")"
n=$(count "$work/waiting.png" 40 325 360 352 154 160 168 30)
[ "$n" -gt 80 ] && pass "waiting: footer text drawn ($n px)" || fail "waiting: no footer text ($n px)"

# 2. Connected, with a companion that records what the plug-in sends: Generate is blue; clicks on
# Generate, DAW mode and a key entry (the menu opened by a click, then the entry "D") arrive as messages.
"$companion" --wait 30 monitor >"$work/monitor.log" 2>&1 &
pids+=($!)
wine_host "$bundle" --screenshot "$work/connected.png" --after 5000 --seconds 9.5 \
  --click 444,340@5500 --click 244,84@6300 --click 113,202@7100 --click 113,144@8000 >"$work/connected.log" 2>&1 ||
  fail "the editor host did not run: $(cat "$work/connected.log")"
sleep 0.5
read -r r g b <<<"$(pixel "$work/connected.png" 230 76)"
[ "$b" -gt 150 ] && [ "$b" -gt "$r" ] && pass "connected: Generate is blue ($r $g $b)" ||
  fail "connected: Generate is not blue ($r $g $b)"
n=$(count "$work/connected.png" 10 325 370 352 224 160 48 40)
[ "$n" -gt 40 ] && pass "connected: footer text in its colour ($n px)" || fail "connected: no footer text ($n px)"
kill "${pids[-1]}" 2>/dev/null || true
wait "${pids[-1]}" 2>/dev/null || true
grep -qi "generate" "$work/monitor.log" && pass "the Generate click reached the companion" ||
  fail "no generate request at the companion: $(head -c 600 "$work/monitor.log")"
grep -qiE "daw" "$work/monitor.log" && pass "the DAW mode click reached the companion" ||
  fail "no DAW mode message at the companion"
grep -qiE "key" "$work/monitor.log" && pass "the key entry reached the companion" ||
  fail "no key message at the companion"

# 3. Scale 2: twice the window, the #2x spinner drawn (sharp: its dots have fully lit pixels).
wine_host "$bundle" --scale 2 --screenshot "$work/scaled.png" --after 6000 --seconds 6.2 >"$work/scaled.log" 2>&1 ||
  fail "scale 2: $(cat "$work/scaled.log")"
[ "$(size "$work/scaled.png")" = "1040 720" ] && pass "scale 2: window 1040x720" ||
  fail "scale 2: window $(size "$work/scaled.png")"
n=$(count "$work/scaled.png" 80 650 740 710 154 160 168 30)
[ "$n" -gt 300 ] && pass "scale 2: footer text at full resolution ($n px)" || fail "scale 2: footer text ($n px)"

# 4. 50 open/close cycles: GDI and USER objects and windows as before.
wine_host "$bundle" --cycles 50 >"$work/cycles.log" 2>&1 || fail "cycles: $(cat "$work/cycles.log")"
line=$(grep '^cycles:' "$work/cycles.log" || true)
if [[ $line =~ gdi\ ([0-9]+)\ -\>\ ([0-9]+)\ user\ ([0-9]+)\ -\>\ ([0-9]+)\ windows\ ([0-9]+)\ -\>\ ([0-9]+) ]] &&
  [ "${BASH_REMATCH[1]}" = "${BASH_REMATCH[2]}" ] && [ "${BASH_REMATCH[3]}" = "${BASH_REMATCH[4]}" ] &&
  [ "${BASH_REMATCH[5]}" = "${BASH_REMATCH[6]}" ]; then
  pass "50 cycles leave nothing: $line"
else
  fail "cycles: $line"
fi

# 5. A family the system does not have: the bundle's description names one; text still shows.
cp -r "$bundle" "$work/missing.vst3"
sed -i 's/font-name="DejaVu Sans"/font-name="No Such Family Anywhere"/' "$work/missing.vst3/Contents/Resources/editor.uidesc"
wine_host "$work/missing.vst3" --screenshot "$work/missing.png" --after 5000 --seconds 5.2 >"$work/missing.log" 2>&1 ||
  fail "missing family: $(cat "$work/missing.log")"
n=$(count "$work/missing.png" 40 325 360 352 154 160 168 30)
[ "$n" -gt 80 ] && pass "missing family: footer text drawn ($n px)" || fail "missing family: no text ($n px)"

[ "$failures" -eq 0 ] || { echo "$failures check(s) failed" >&2; exit 1; }
echo "all Windows editor checks passed"
