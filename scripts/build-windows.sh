#!/usr/bin/env bash
# Builds the Windows release with mingw-w64 (Release): the bundle TandrelBridge.vst3 (its DLL,
# resources and a moduleinfo.json written under Wine from the DLL's own factory), the companion
# tandrel-companion.exe, and the zip TandrelBridge-<version>-windows-x64.zip holding both and
# INSTALL.txt. Loads the bundle once under Wine to check it.
# Usage: scripts/build-windows.sh      (scripts/build.sh --windows runs it too)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/deps.sh
dir="$root/build/windows-release"
cmake -S "$root" -B "$dir" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DTANDREL_TESTS=OFF >/dev/null
cmake --build "$dir" -j"$(nproc)" --target TandrelBridge tandrel-companion tandrel-vst3host
"$root/scripts/wine-run.sh" "$dir/wineprefix" "$dir/tools/tandrel-vst3host.exe" "$dir/TandrelBridge.vst3" --list

# The version as users see it (three parts, as tandrel-companion --version and the Debian package
# give it), from its one source, project(VERSION) in the top CMakeLists.txt.
version=$(sed -n 's/^project(TandrelBridge VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt" | cut -d. -f1-3)
name="TandrelBridge-$version-windows-x64"
stage="$dir/package/$name"
rm -rf "$dir/package"
mkdir -p "$stage"
cp -R "$dir/TandrelBridge.vst3" "$stage/"
cp "$dir/tools/tandrel-companion.exe" "$stage/"
# Windows tools show text files best with CRLF line ends.
sed 's/$/\r/' >"$stage/INSTALL.txt" <<TEXT
Tandrel Bridge $version for Windows (64-bit)

Install the plug-in:
  Copy the folder TandrelBridge.vst3 into
      C:\\Program Files\\Common Files\\VST3
  (the folder where every VST 3 host looks for plug-ins; copying there needs an administrator).
  Then let your DAW rescan its plug-ins; Tandrel Bridge appears as an instrument.

The companion:
  tandrel-companion.exe is a command-line companion. Open a Command Prompt in this folder and run
      tandrel-companion --help
  While the plug-in is open in your DAW, for example
      tandrel-companion play song.mid
  plays song.mid through the plug-in. Ctrl-C stops it and clears the plug-in's loop.
  The plug-in serves 127.0.0.1:12345: allow it if Windows' firewall asks (it is not reachable
  from other machines).
TEXT
rm -f "$dir/$name.zip"
(cd "$dir/package" && zip -qr "$dir/$name.zip" "$name")
echo "bundle: $dir/TandrelBridge.vst3"
echo "zip: $dir/$name.zip"
