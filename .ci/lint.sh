#!/usr/bin/env bash
# Formatting and lint, as CI checks them. Every code name docs/design.md writes in backticks must
# exist in the tree (.ci/design_names.py), and includes run down the folder order it states
# (.ci/include_layers.py). clang-format (.clang-format) over every C++ file git
# tracks; then clang-tidy (.clang-tidy) over every one of them that a build compiles, from the
# compile commands of build folders configured here and never built:
#   build/lint        Linux, Clang, with the fuzz targets and benchmarks, so their sources count
#   build/lint-mingw  64-bit Windows with mingw-w64, for the *_windows.cpp twins (skipped, with a
#                     note, where the mingw-w64 compiler is not installed)
# Fails on any formatting difference or finding.
#
# Usage: .ci/lint.sh          check
#        .ci/lint.sh --fix    reformat every project C++ file in place (clang-format only)
# Environment: LINT_JOBS  parallel clang-tidy runs (default 2)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

# Build folders and generated sources are not tracked, so they are never formatted or linted.
mapfile -t sources < <(git ls-files -- '*.cpp' '*.hpp')

case ${1:-} in
  --fix)
    clang-format -i -- "${sources[@]}"
    exit 0
    ;;
  "") ;;
  *)
    echo "usage: .ci/lint.sh [--fix]" >&2
    exit 2
    ;;
esac

# The design note's code names must name something: a stale map misleads more than none.
echo "design note: code names"
python3 .ci/design_names.py docs/design.md
# Includes run one way, down the folder order the note states for each module.
echo "design note: include order"
python3 .ci/include_layers.py docs/design.md

echo "clang-format: ${#sources[@]} files"
clang-format --dry-run --Werror -- "${sources[@]}"

# Only the project's own files, by absolute path as the compile commands name them.
escaped_root=$(printf '%s' "$root" | sed 's/[][\.*^$+?(){}|]/\\&/g')
project="^$escaped_root/(bench|fuzz|harness|os|quiln|runner|tests|text|utf8)/"

# tidy BUILD FILES [CMAKE_ARGUMENTS...]: lints the project files matching FILES (an extended
# regular expression after the project folder) that BUILD compiles; extra_args go to clang-tidy.
extra_args=()
tidy() {
  local build=$1 files="$project$2"
  shift 2
  mkdir -p "$build"
  cmake -S . -B "$build" -G Ninja -DCMAKE_EXPORT_COMPILE_COMMANDS=ON "$@" >"$build/configure.log" ||
    { cat "$build/configure.log"; return 1; }
  local count
  count=$(grep -oE '"file": "[^"]*"' "$build/compile_commands.json" | cut -d'"' -f4 |
    sort -u | grep -cE "$files" || true)
  echo "clang-tidy: $count files of $build"
  run-clang-tidy -quiet -p "$build" -j "${LINT_JOBS:-2}" -header-filter="$project.*\.hpp$" \
    "${extra_args[@]}" "$files"
}

tidy build/lint '.*\.cpp$' -DCMAKE_CXX_COMPILER=clang++ -DAUTO_PICK_FUZZ=ON -DAUTO_PICK_BUILD_BENCH=ON

mingw=x86_64-w64-mingw32-g++-posix
if command -v "$mingw" >/dev/null && [[ -d /usr/src/googletest ]]; then
  # Clang finds the mingw-w64 C headers by the compiler's name, but not its libstdc++: take
  # those folders from the compiler itself.
  while read -r folder; do
    extra_args+=("-extra-arg=-isystem$folder")
  done < <("$mingw" -E -x c++ - -v </dev/null 2>&1 |
    sed -n '/#include <...> search starts here:/,/End of search list/p' | grep '/include/c++' |
    sed 's/^ *//')
  # Never run, so the programs need no emulator: Wine is only named.
  tidy build/lint-mingw '.*_windows(_test)?\.cpp$' --toolchain "$root/cmake/toolchain-mingw-w64.cmake" \
    -DAUTO_PICK_WINE=wine
else
  echo "clang-tidy: no mingw-w64 compiler or GoogleTest sources here; the *_windows.cpp twins" \
    "are left out"
fi
