#!/usr/bin/env bash
# The main job: builds the plug-in bundle (Release) and loads it once in the headless host.
# Usage: scripts/build.sh [--install]   (--install copies the bundle to ~/.vst3, or to
#        $TANDREL_VST3_INSTALL_DIR when set)
#        scripts/build.sh --windows   (the Windows bundle and zip: scripts/build-windows.sh)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
if [ "${1:-}" = "--windows" ]; then
  exec bash scripts/build-windows.sh
fi
bash scripts/deps.sh
dir="$root/build/release"
cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=Release -DTANDREL_TESTS=OFF \
  -DTANDREL_VST3_INSTALL_DIR="${TANDREL_VST3_INSTALL_DIR:-$HOME/.vst3}" >/dev/null
cmake --build "$dir" -j"$(nproc)" --target TandrelBridge tandrel-vst3host
"$dir/tools/tandrel-vst3host" "$dir/TandrelBridge.vst3" --list
if [ "${1:-}" = "--install" ]; then
  cmake --install "$dir" --component Unspecified >/dev/null 2>&1 || cmake --install "$dir"
  echo "installed to ${TANDREL_VST3_INSTALL_DIR:-$HOME/.vst3}/TandrelBridge.vst3"
fi
echo "bundle: $dir/TandrelBridge.vst3"
