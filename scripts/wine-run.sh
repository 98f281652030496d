#!/bin/sh
# Runs a Windows program under Wine in the given prefix (made on first use), without Wine's
# debug messages and without offering to install Mono or Gecko.
# Usage: scripts/wine-run.sh PREFIX PROGRAM.exe [ARGS...]
prefix=$1
shift
export WINEPREFIX="$prefix"
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="mscoree,mshtml=${WINEDLLOVERRIDES:+;$WINEDLLOVERRIDES}"
mkdir -p "$prefix"
exec wine "$@"
