#!/usr/bin/env bash
# The Windows editor under Wine on an X server: the Windows editor host opens the Windows bundle's editor
# and the checks read its pixels back from the screen. Checks: every state draws (footer text and
# Generate's colour where they belong), real input (clicks through the window system) on Generate, a key
# entry and DAW mode reaches a connected Linux tandrel-companion as messages, scale 2 doubles the window
# and draws the #2x images, 50 open/close cycles leave no GDI objects and no windows (the timer window
# included), and a font family that does not exist still shows text (generating).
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
  [ -n "${TANDREL_KEEP_WORK:-}" ] && echo "kept $work" || rm -rf "$work"
}
trap cleanup EXIT
# A wine server left running for the prefix (wineserver -p) would make each wait below wait for
# ever, and it would hold the plug-in's sockets outside this network namespace: end it first.
WINEPREFIX="$prefix" wineserver -k 2>/dev/null || true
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

# The PNG reader of the checks (8-bit RGB or RGBA, not interlaced: what the host writes), so they
# need nothing beyond Python.
png_py='
import struct, sys, zlib
def load(path):
    d = open(path, "rb").read()
    i, idat = 8, b""
    while i < len(d):
        n, kind = struct.unpack(">I4s", d[i:i + 8])
        if kind == b"IHDR":
            w, h, depth, ctype = struct.unpack(">IIBB", d[i + 8:i + 18])
        elif kind == b"IDAT":
            idat += d[i + 8:i + 8 + n]
        i += 12 + n
    assert depth == 8 and ctype in (2, 6), "unsupported PNG"
    bpp = 4 if ctype == 6 else 3
    raw, stride, rows, prev = zlib.decompress(idat), w * bpp, [], bytearray(w * bpp)
    for y in range(h):
        f, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for x in range(stride):
            a = line[x - bpp] if x >= bpp else 0
            b, c = prev[x], prev[x - bpp] if x >= bpp else 0
            if f == 1: line[x] = (line[x] + a) & 255
            elif f == 2: line[x] = (line[x] + b) & 255
            elif f == 3: line[x] = (line[x] + (a + b) // 2) & 255
            elif f == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[x] = (line[x] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append(line)
        prev = line
    return w, h, bpp, rows
'
# pixel FILE X Y: the pixel's colour as "R G B".
pixel() {
  python3 -c "$png_py"'
w, h, bpp, rows = load(sys.argv[1])
x, y = int(sys.argv[2]), int(sys.argv[3])
print(*rows[y][x * bpp:x * bpp + 3])' "$@"
}
# count FILE X0 Y0 X1 Y1 R G B TOL: pixels in the box within TOL of the colour.
count() {
  python3 -c "$png_py"'
f, (x0, y0, x1, y1, r, g, b, tol) = sys.argv[1], map(int, sys.argv[2:])
w, h, bpp, rows = load(f)
print(sum(1 for y in range(y0, min(y1, h)) for x in range(x0, min(x1, w))
          if max(abs(rows[y][x * bpp] - r), abs(rows[y][x * bpp + 1] - g), abs(rows[y][x * bpp + 2] - b)) <= tol))' "$@"
}
# fit SHOT STRIP UP X0 Y0 X1 Y1: how well a frame of the filmstrip STRIP (each pixel repeated UP times)
# explains the screenshot with its top left corner somewhere in the box, drawn over the background
# there at an opacity fitted by least squares: the smallest mean error per channel (0 to 255).
fit() {
  python3 -c "$png_py"'
shot, strip, up = sys.argv[1], sys.argv[2], int(sys.argv[3])
x0, y0, x1, y1 = map(int, sys.argv[4:8])
W, H, B, S = load(shot)
w, h, b, F = load(strip)
size, best = w * up, 1e9
for oy in range(y0, y1 + 1):
    for ox in range(x0, x1 + 1):
        bg = S[oy][ox * B:ox * B + 3]
        for f in range(h // w):
            d, m = [], []
            for y in range(size):
                srow, frow = S[oy + y], F[f * w + y // up]
                for x in range(size):
                    i = (x // up) * 4
                    for c in range(3):
                        d.append(srow[(ox + x) * B + c] - bg[c])
                        m.append(frow[i + 3] / 255 * (frow[i + c] - bg[c]))
            mm = sum(v * v for v in m)
            alpha = sum(p * q for p, q in zip(d, m)) / mm if mm else 0
            best = min(best, sum(abs(p - alpha * q) for p, q in zip(d, m)) / len(d))
print("%.2f" % best)' "$@"
}
size() { python3 -c 'import struct,sys; d=open(sys.argv[1],"rb").read(24); print(*struct.unpack(">II", d[16:24]))' "$1"; }

# The scale-2 window (1040x720 and Wine's frame) must fit on the screen, or its pixels never arrive.
read -r screen_w screen_h <<<"$(xdotool getdisplaygeometry)"
if [ "$screen_w" -lt 1100 ] || [ "$screen_h" -lt 800 ]; then
  echo "the X screen is ${screen_w}x${screen_h}; these checks need at least 1100x800" >&2
  exit 1
fi
"$root/scripts/wine-run.sh" "$prefix" wineboot -i >/dev/null 2>&1 || true

# 1. Waiting: the footer text (light grey on the dark footer) and the spinner; the window is 520x360.
wine_host "$bundle" --screenshot "$work/waiting.png" --after 5000 --seconds 5.2 >"$work/waiting.log" 2>&1 ||
  fail "the editor host did not run: $(cat "$work/waiting.log")"
[ "$(size "$work/waiting.png")" = "520 360" ] && pass "window 520x360" || fail "window size $(size "$work/waiting.png")"
n=$(count "$work/waiting.png" 40 325 360 352 154 160 168 30)
[ "$n" -gt 80 ] && pass "waiting: footer text drawn ($n px)" || fail "waiting: no footer text ($n px)"

# 2. Connected to a companion that answers as a person's companion does (tandrel-companion generate
# prints every message from the plug-in and turns DAW mode on when asked): the footer offers "DAW
# mode" in its orange and Generate is dimmed as on Linux. Then clicks through XTest, from outside Wine
# as a person's pointer would, each awaited at the companion before the next: DAW mode, the key menu
# opened and its entry "D" (two rows below the current "C", which opens over the menu), then Generate,
# which asks in D.
# (Clicks are not sent while a pattern arrives: the panels ignore the mouse while generating.)
"$companion" --wait 30 generate >"$work/companion.log" 2>&1 &
companion_pid=$!
pids+=($companion_pid)
"$root/scripts/wine-run.sh" "$prefix" "$host" "$bundle" --screenshot "$work/connected.png@5000" \
  --screenshot "$work/clicked.png@14000" --after 14000 --cpu --seconds 17 >"$work/connected.log" 2>&1 &
host_pid=$!
pids+=($host_pid)
# await FILE PATTERN SECONDS: true once a line of FILE matches.
await() {
  local i
  for ((i = 0; i < $3 * 20; i++)); do
    grep -qE "$2" "$1" 2>/dev/null && return 0
    kill -0 "$host_pid" 2>/dev/null || return 1
    sleep 0.05
  done
  return 1
}
origin=""
if await "$work/connected.log" '^screenshot:' 20 && await "$work/companion.log" 'connected to the plug-in' 10; then
  origin=$(tr -d '\r' <"$work/connected.log" | sed -n 's/^window: [0-9]*x[0-9]* at \(-\?[0-9]*\),\(-\?[0-9]*\)$/\1 \2/p')
fi
if [ -n "$origin" ]; then
  read -r ox oy <<<"$origin"
  xclick() { xdotool mousemove --sync $((ox + $1)) $((oy + $2)) click 1; }
  xclick 444 340
  await "$work/companion.log" '^enable-daw-mode' 3 && pass "the DAW mode click reached the companion" ||
    fail "no DAW mode request at the companion"
  sleep 0.5 # the companion's "DAW mode on" reaches the editor: the panels take the mouse
  xclick 113 202
  sleep 1 # the menu opens (its first drawing takes a while under Wine)
  xclick 113 144
  await "$work/companion.log" '^key-option D \(2\)' 3 && pass "the key entry D reached the companion" ||
    fail "no key option D at the companion"
  sleep 0.5 # the companion's answer (key D) reaches the editor
  # Generate last: the companion's pattern then changes nothing the clicks above depend on.
  xclick 244 84
  await "$work/companion.log" '^generate key D \(2\), scale Major \(0\)' 3 &&
    pass "the Generate click reached the companion, with the key chosen" || fail "no generate request in D at the companion"
  xdotool mousemove $((ox + 700)) $((oy + 500)) # off the window: Wine polls the pointer while it is over it
else
  fail "the editor host did not open and connect: $(cat "$work/connected.log")"
fi
wait "$host_pid" 2>/dev/null || true
WINEPREFIX="$prefix" wineserver -w 2>/dev/null || true
# Before DAW mode, Generate is dimmed with its panel, to the colour the Linux editor shows there.
read -r r g b <<<"$(pixel "$work/connected.png" 230 76)"
[ $((r - 43)) -le 12 ] && [ $((43 - r)) -le 12 ] && [ $((g - 68)) -le 12 ] && [ $((68 - g)) -le 12 ] &&
  [ $((b - 83)) -le 12 ] && [ $((83 - b)) -le 12 ] && pass "connected: Generate dimmed as on Linux ($r $g $b)" ||
  fail "connected: Generate is not dimmed to 43 68 83 as on Linux ($r $g $b)"
n=$(count "$work/connected.png" 10 325 370 352 224 160 48 40)
[ "$n" -gt 40 ] && pass "connected: footer text in its colour ($n px)" || fail "connected: no footer text ($n px)"
# After the clicks (DAW mode on, a pattern generated): Generate in its full blue, the footer's green.
if [ -f "$work/clicked.png" ]; then
  read -r r g b <<<"$(pixel "$work/clicked.png" 230 76)"
  [ "$b" -gt 150 ] && [ "$b" -gt "$r" ] && pass "generated: Generate is blue ($r $g $b)" ||
    fail "generated: Generate is not blue ($r $g $b)"
  n=$(count "$work/clicked.png" 10 325 370 352 80 200 120 40)
  [ "$n" -gt 40 ] && pass "generated: footer text in its green ($n px)" || fail "generated: no green footer text ($n px)"
else
  fail "no picture after the clicks: $(cat "$work/connected.log")"
fi
# Then, with nothing to animate, the UI thread sleeps: no idle timer polls (a 10 ms one woke it about
# 300 times in these 3 s); view updates arrive through the task queue's posted message.
wakeups=$(tr -d '\r' <"$work/connected.log" | sed -n 's/^ui thread: .* \([0-9]*\) wake-ups$/\1/p')
[ -n "$wakeups" ] && [ "$wakeups" -le 5 ] && pass "idle: the UI thread woke $wakeups times in 3 s" ||
  fail "idle: the UI thread woke ${wakeups:-?} times in 3 s: $(tr -d '\r' <"$work/connected.log" | grep '^ui thread')"
kill "$companion_pid" 2>/dev/null || true
wait "$companion_pid" 2>/dev/null || true

# 3. Scale 2: twice the window, text at full resolution, the #2x spinner drawn.
wine_host "$bundle" --scale 2 --screenshot "$work/scaled.png" --after 6000 --seconds 6.2 >"$work/scaled.log" 2>&1 ||
  fail "scale 2: $(cat "$work/scaled.log")"
[ "$(size "$work/scaled.png")" = "1040 720" ] && pass "scale 2: window 1040x720" ||
  fail "scale 2: window $(size "$work/scaled.png")"
n=$(count "$work/scaled.png" 80 650 740 710 154 160 168 30)
[ "$n" -gt 300 ] && pass "scale 2: footer text at full resolution ($n px)" || fail "scale 2: footer text ($n px)"
# The panel's spinner (16 x 16 units at 252,146) is a frame of spinner_small#2x.png, pixel for pixel,
# and not the 1x filmstrip enlarged (which explains it about 25 times worse).
e2=$(fit "$work/scaled.png" "$root/resource/spinner_small#2x.png" 1 502 290 506 294)
e1=$(fit "$work/scaled.png" "$root/resource/spinner_small.png" 2 502 290 506 294)
python3 -c 'import sys; a, b = map(float, sys.argv[1:]); sys.exit(0 if a < 1 and 4 * a < b else 1)' "$e2" "$e1" &&
  pass "scale 2: the spinner is the #2x image (error $e2, the 1x image's $e1)" ||
  fail "scale 2: the spinner is not the #2x image (error $e2, the 1x image's $e1)"

# 4. 50 open/close cycles of the editor in one host window: GDI objects (GetGuiResources, or under Wine,
# which answers 0 there, the process's GDI handle table; the host shows that the count sees one brush
# more), windows of the process (a timer left registered keeps the toolkit's timer window), USER
# objects and kernel handles where the system counts them (Wine: 0) are as before. Direct2D, DirectWrite
# and WIC objects are COM objects that none of these counts see.
wine_host "$bundle" --cycles 50 >"$work/cycles.log" 2>&1 || fail "cycles: $(cat "$work/cycles.log")"
line=$(grep '^cycles:' "$work/cycles.log" | tr -d '\r' || true)
if [[ $line =~ gdi\ ([0-9]+)\ -\>\ ([0-9]+)\ user\ ([0-9]+)\ -\>\ ([0-9]+)\ windows\ ([0-9]+)\ -\>\ ([0-9]+)\ handles\ ([0-9]+)\ -\>\ ([0-9]+).*counts\ \+1\) ]] &&
  [ "${BASH_REMATCH[1]}" -gt 0 ] && [ "${BASH_REMATCH[1]}" = "${BASH_REMATCH[2]}" ] &&
  [ "${BASH_REMATCH[3]}" = "${BASH_REMATCH[4]}" ] && [ "${BASH_REMATCH[5]}" = "${BASH_REMATCH[6]}" ] &&
  [ "${BASH_REMATCH[7]}" = "${BASH_REMATCH[8]}" ]; then
  pass "50 cycles leave nothing: $line"
else
  fail "cycles: $line"
fi

# 5. Generating, with a family the system does not have (the bundle's description names one): the
# text still shows, in the fallback family: "Generating..." in the accent colour and the footer's
# green "Connected in DAW mode".
cp -r "$bundle" "$work/missing.vst3"
sed -i 's/font-name="DejaVu Sans"/font-name="No Such Family Anywhere"/' "$work/missing.vst3/Contents/Resources/editor.uidesc"
grep -q 'font-name="No Such Family Anywhere"' "$work/missing.vst3/Contents/Resources/editor.uidesc" ||
  fail "missing family: the description names no DejaVu Sans to replace any more"
{ printf '%s\n' "daw-mode on" "status generating"; sleep 12; } | "$companion" --wait 20 send --stdin >/dev/null 2>&1 &
companion_pid=$!
pids+=($companion_pid)
wine_host "$work/missing.vst3" --screenshot "$work/missing.png" --after 5000 --seconds 5.2 >"$work/missing.log" 2>&1 ||
  fail "missing family: $(cat "$work/missing.log")"
kill "$companion_pid" 2>/dev/null || true
wait "$companion_pid" 2>/dev/null || true
n=$(count "$work/missing.png" 215 118 305 138 74 158 200 40)
[ "$n" -gt 40 ] && pass "generating, missing family: \"Generating...\" drawn ($n px)" ||
  fail "generating, missing family: no \"Generating...\" ($n px)"
n=$(count "$work/missing.png" 10 325 370 352 80 200 120 40)
[ "$n" -gt 40 ] && pass "generating, missing family: footer text drawn ($n px)" ||
  fail "generating, missing family: no footer text ($n px)"

[ "$failures" -eq 0 ] || { echo "$failures check(s) failed" >&2; exit 1; }
echo "all Windows editor checks passed"
