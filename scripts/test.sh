#!/usr/bin/env bash
# The test command: installs what is missing, then builds and runs every test in three
# configurations (plain, ASan+UBSan, TSan), after a brief run of the fuzz target, then makes and
# checks the Debian package (deb; with CI=true it also installs and removes it with apt), then
# runs the Windows build's tests under Wine (windows), then the Windows editor under Wine
# (windows-editor).
# Usage: scripts/test.sh [plain|asan|tsan|fuzz|deb|windows|windows-editor ...]   (default: all of them)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/deps.sh

jobs=$(nproc)
configs=("$@")
[ ${#configs[@]} -gt 0 ] || configs=(fuzz plain asan tsan deb windows windows-editor)

# The editor tests need an X server; start a private Xvfb unless one is given.
xvfb_pid=""
cleanup() { [ -z "$xvfb_pid" ] || kill "$xvfb_pid" 2>/dev/null || true; }
trap cleanup EXIT
if [ -z "${DISPLAY:-}" ] && command -v Xvfb >/dev/null; then
  for n in $(seq 90 120); do
    [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] && continue
    Xvfb ":$n" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
    xvfb_pid=$!
    export DISPLAY=":$n"
    for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X$n" ] && break; sleep 0.1; done
    break
  done
fi

run_config() {
  local name=$1; shift
  local dir="$root/build/$name"
  echo "=== $name ==="
  cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
  cmake --build "$dir" -j"$jobs"
  ctest --test-dir "$dir" --output-on-failure -j"$jobs" --timeout 300
}

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1

for c in "${configs[@]}"; do
  case "$c" in
    plain) run_config plain ;;
    asan) run_config asan -DTANDREL_SANITIZE=address,undefined ;;
    # TSan cannot map its shadow memory with the kernel's full address randomisation.
    tsan) setarch "$(uname -m)" -R true 2>/dev/null && SETARCH=(setarch "$(uname -m)" -R) || SETARCH=()
          echo "=== tsan ==="
          cmake -S "$root" -B "$root/build/tsan" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTANDREL_SANITIZE=thread >/dev/null
          cmake --build "$root/build/tsan" -j"$jobs"
          "${SETARCH[@]}" ctest --test-dir "$root/build/tsan" --output-on-failure -j"$jobs" --timeout 300 ;;
    fuzz) if [ -f "$root/fuzz/CMakeLists.txt" ]; then
            echo "=== fuzz ==="
            CC=clang CXX=clang++ cmake -S "$root" -B "$root/build/fuzz" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
              -DTANDREL_FUZZ=ON -DTANDREL_TESTS=OFF >/dev/null
            cmake --build "$root/build/fuzz" -j"$jobs" --target fuzz_bridge
            corpus=$(mktemp -d)
            cp "$root"/fuzz/corpus/* "$corpus"/ 2>/dev/null || true
            "$root/build/fuzz/fuzz/fuzz_bridge" -max_total_time="${FUZZ_SECONDS:-30}" -print_final_stats=1 "$corpus"
            rm -rf "$corpus"
          fi ;;
    # The package as a user gets it: lintian, its contents, one version, the manual page, the
    # extracted bundle and companion in a session; apt install and remove only on a throwaway
    # machine (CI), never on a developer's own.
    deb) echo "=== deb ==="
         bash scripts/build.sh --deb
         apt_check=()
         [ "${CI:-}" = "true" ] && apt_check=(--apt)
         python3 "$root/tests/deb/check_package.py" --build "$root/build/deb" "${apt_check[@]}" ;;
    # The Windows build (mingw-w64) with its tests under Wine, in a prefix inside the build
    # folder (made on first use), then the demo session against the Linux companion and bundle.
    windows) echo "=== windows ==="
             windir="$root/build/windows"
             cmake -S "$root" -B "$windir" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
               -DCMAKE_BUILD_TYPE=Release >/dev/null
             cmake --build "$windir" -j"$jobs"
             export WINEDEBUG=-all
             bash scripts/wine-run.sh "$windir/wineprefix" wineboot -i >/dev/null 2>&1 || true
             # One wine server for the whole run: one that ends between two test programs can
             # drop the next one's connection.
             WINEPREFIX="$windir/wineprefix" wineserver -p 2>/dev/null || true # (or it runs already)
             status=0
             ctest --test-dir "$windir" --output-on-failure -j"$jobs" --timeout 300 || status=$?
             if [ $status -eq 0 ]; then
               cmake -S "$root" -B "$root/build/plain" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
               cmake --build "$root/build/plain" -j"$jobs" --target TandrelBridge tandrel-vst3host tandrel-companion
               bash scripts/windows-check.sh "$root/build/plain" "$windir" || status=$?
             fi
             WINEPREFIX="$windir/wineprefix" wineserver -k 2>/dev/null || true
             [ $status -eq 0 ] || exit $status ;;
    # The Windows editor under Wine, clicked through XTest, with the Linux companion, in a private
    # network namespace (scripts/test-windows-editor.sh); the same build folder and type as windows.
    windows-editor) echo "=== windows-editor ==="
             windir="$root/build/windows"
             cmake -S "$root" -B "$windir" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
               -DCMAKE_BUILD_TYPE=Release >/dev/null
             cmake --build "$windir" -j"$jobs" --target TandrelBridge tandrel-editorhost
             cmake -S "$root" -B "$root/build/plain" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
             cmake --build "$root/build/plain" -j"$jobs" --target tandrel-companion
             export WINEDEBUG=-all
             unshare -n bash -c 'ip link set lo up && exec bash "$0" "$1" "$2"' \
               "$root/scripts/test-windows-editor.sh" "$windir" "$root/build/plain" ;;
    *) echo "unknown configuration: $c" >&2; exit 2 ;;
  esac
done
