#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, only when some are missing.
set -euo pipefail
packages=(
  cmake g++ clang make pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  juce-modules-source-data
  libcli11-dev nlohmann-json3-dev
  libpugixml-dev libcairo2-dev libpango1.0-dev libfontconfig-dev libxcb1-dev
  xvfb xauth fonts-dejavu-core
  python3
  # the Python package's tests and its offline install (pip, venv, setuptools and wheel from Debian)
  python3-pytest python3-pip python3-venv python3-setuptools python3-wheel
  # the demo's WAV rendering
  fluidsynth timgm6mb-soundfont
  # the exit-handler host runs under it too
  valgrind
  libxcb-xtest0-dev
  # clicks from outside into the Windows editor under Wine (XTest)
  xdotool
  # the Windows build (mingw-w64, POSIX threads) and its tests under Wine; GoogleTest's sources
  # are built for it
  g++-mingw-w64-x86-64-posix wine wine64 googletest zip
  # the Debian package and its checks (scripts/build.sh --deb, scripts/test.sh deb)
  dpkg-dev file binutils lintian help2man man-db
)
# Optional groups, installed only on request: `deps.sh ardour` (the Ardour test runs it when
# Ardour is missing, so builds that do not run that test never pay for the install).
case "${1:-}" in
  ardour) packages=(ardour) ;;
  "") ;;
  *) echo "unknown package group: $1" >&2; exit 2 ;;
esac
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
