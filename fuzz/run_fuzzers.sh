#!/usr/bin/env bash
# Builds the fuzz targets with Clang, libFuzzer, AddressSanitizer and UndefinedBehaviorSanitizer,
# then runs each target for a bounded time, starting from its seed corpus.
#
# Usage: fuzz/run_fuzzers.sh [SECONDS_PER_TARGET] [TARGET...]
#   SECONDS_PER_TARGET  defaults to 60
#   TARGET              command_line_fuzz, output_probes_fuzz, escape_fuzz (default: all)
# Environment:
#   FUZZ_BUILD_DIR  build folder (default build/fuzz under the source tree)
#   FUZZ_CXX        the Clang C++ compiler (default clang++-14, else clang++)
#   FUZZ_JOBS       parallel build jobs (default 2)
#
# Inputs the fuzzers find go to FUZZ_BUILD_DIR/corpus/<target>, never into the seed corpora;
# a crashing input is kept as FUZZ_BUILD_DIR/artifacts/<target>/crash-*. Exits non-zero when a
# target fails, after running the others.
set -euo pipefail

seconds=${1:-60}
shift || true
if ! [[ $seconds =~ ^[0-9]+$ ]] || ((seconds == 0)); then
  echo "run_fuzzers.sh: SECONDS_PER_TARGET must be a positive whole number, got '$seconds'" >&2
  exit 2
fi
all_targets=(command_line_fuzz output_probes_fuzz escape_fuzz)
targets=("$@")
((${#targets[@]})) || targets=("${all_targets[@]}")

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
build=${FUZZ_BUILD_DIR:-$root/build/fuzz}
cxx=${FUZZ_CXX:-$(command -v clang++-14 || command -v clang++ || true)}
if [[ -z $cxx ]]; then
  echo "run_fuzzers.sh: no clang++ found; install Debian's clang" >&2
  exit 2
fi

# libFuzzer ships in Debian's libclang-rt-<version>-dev, which clang does not pull in itself.
probe=$(mktemp -d)
trap 'rm -rf "$probe"' EXIT
echo 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }' \
  >"$probe/probe.cpp"
if ! "$cxx" -fsanitize=fuzzer,address,undefined "$probe/probe.cpp" -o "$probe/probe" 2>/dev/null; then
  version=$("$cxx" -dumpversion | cut -d. -f1)
  if [[ $(id -u) == 0 ]] && command -v apt-get >/dev/null; then
    echo "installing libclang-rt-$version-dev for libFuzzer"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "libclang-rt-$version-dev"
  else
    echo "run_fuzzers.sh: $cxx cannot link libFuzzer; install libclang-rt-$version-dev" >&2
    exit 2
  fi
fi

cmake -S "$root" -B "$build" -G Ninja \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER="$cxx" \
  -DAUTO_PICK_FUZZ=ON \
  -DAUTO_PICK_BUILD_TESTS=OFF \
  -DAUTO_PICK_SANITIZE=address,undefined >/dev/null
cmake --build "$build" -j "${FUZZ_JOBS:-2}" --target "${targets[@]}"

status=0
summary=()
for target in "${targets[@]}"; do
  name=${target%_fuzz}
  seeds=$here/corpus/$name
  work=$build/corpus/$name
  artifacts=$build/artifacts/$name
  mkdir -p "$work" "$artifacts"
  dict=()
  [[ -f $here/$name.dict ]] && dict=(-dict="$here/$name.dict")
  echo "== $target: $seconds s"
  start=$(date +%s)
  set +e
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "$build/bin/$target" "$work" "$seeds" "${dict[@]}" \
    -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=4096 \
    -print_final_stats=1 -artifact_prefix="$artifacts/" 2>"$build/$target.log"
  result=$?
  set -e
  elapsed=$(($(date +%s) - start))
  runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$build/$target.log" | grep -o '[0-9]*$' || true)
  if ((result == 0)); then
    summary+=("$target: ok, ${runs:-?} runs in ${elapsed} s")
  else
    status=1
    summary+=("$target: FAILED (status $result) after ${elapsed} s; see $build/$target.log")
    tail -n 40 "$build/$target.log" >&2
  fi
done

echo "== summary"
printf '%s\n' "${summary[@]}"
exit $status
