#!/usr/bin/env bash
# The Windows leg: cross-builds with mingw-w64 and runs every test under Wine.
# Installs what a fresh machine lacks; the Wine prefix is made once and kept in build/.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(cmake ninja-build python3 g++-mingw-w64-x86-64-posix googletest wine wine64)
missing=()
for package in "${packages[@]}"; do
  dpkg -s "$package" >/dev/null 2>&1 || missing+=("$package")
done
if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

export WINEDEBUG=-all
export WINEPREFIX="${WINEPREFIX:-$PWD/build/wine-prefix}"
# No Mono or Gecko prompts: the tests need neither .NET nor a browser engine.
export WINEDLLOVERRIDES="mscoree,mshtml="
if [[ ! -f "$WINEPREFIX/system.reg" ]]; then
  mkdir -p "$WINEPREFIX"
  wineboot --init
fi
# wineboot returns before the prefix is settled; the server's end says it is. One server kept
# running for the whole leg spares every program of the build and the tests Wine's cold start.
wineserver --wait
wineserver --persistent
# The first program of a session also starts Wine's own services, which keep the output streams
# they were started with open; started here, they hold none of the build's or the tests' pipes.
wine cmd.exe /c exit </dev/null >/dev/null 2>&1 || true

export CI=true
# The mingw test preset gives a failed test one more run: now and then Wine fails to start a
# program at all (seen as an instant failure without output). A test that fails twice fails.
rm -rf build/mingw
status=0
cmake --workflow --preset mingw || status=$?
wineserver --kill || true
exit "$status"
