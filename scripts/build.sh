#!/usr/bin/env bash
# The main job: builds the plug-in bundle (Release) and loads it once in the headless host.
# Usage: scripts/build.sh [--install | --deb]
#   --install  copies the bundle to ~/.vst3, or to $TANDREL_VST3_INSTALL_DIR when set
#   --deb      makes the Debian package build/deb/tandrel-bridge_<version>_<arch>.deb (and the
#              debug symbols, tandrel-bridge-dbgsym_<version>_<arch>.ddeb) from a Release build
#              in build/deb with Debian's hardening flags and debug information
#   --windows  the Windows bundle and zip (scripts/build-windows.sh)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
if [ "${1:-}" = "--windows" ]; then
  exec bash scripts/build-windows.sh
fi
bash scripts/deps.sh

if [ "${1:-}" = "--deb" ]; then
  dir="$root/build/deb"
  # What Debian builds its own packages with (hardening, -g, -ffile-prefix-map=$root=.), ahead of
  # the Release flags; CPack moves the debug information into the .ddeb and strips the binaries.
  export DEB_BUILD_MAINT_OPTIONS=hardening=+all
  cppflags=$(dpkg-buildflags --get CPPFLAGS)
  ldflags=$(dpkg-buildflags --get LDFLAGS)
  cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=Release -DTANDREL_TESTS=OFF -DTANDREL_DEB=ON \
    -DCMAKE_C_FLAGS="$(dpkg-buildflags --get CFLAGS) $cppflags" \
    -DCMAKE_CXX_FLAGS="$(dpkg-buildflags --get CXXFLAGS) $cppflags" \
    -DCMAKE_EXE_LINKER_FLAGS="$ldflags" -DCMAKE_MODULE_LINKER_FLAGS="$ldflags" \
    -DCMAKE_SHARED_LINKER_FLAGS="$ldflags" >/dev/null
  cmake --build "$dir" -j"$(nproc)" --target TandrelBridge tandrel-companion tandrel-deb-files tandrel-vst3host
  "$dir/tools/tandrel-vst3host" "$dir/TandrelBridge.vst3" --list >/dev/null
  rm -f "$dir"/tandrel-bridge_*.deb "$dir"/tandrel-bridge-dbgsym_*.ddeb
  (cd "$dir" && cpack -G DEB --config CPackConfig.cmake >/dev/null)
  echo "package: $(ls "$dir"/tandrel-bridge_*.deb)"
  echo "debug symbols: $(ls "$dir"/tandrel-bridge-dbgsym_*.ddeb)"
  exit 0
fi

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
