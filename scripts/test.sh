#!/usr/bin/env bash
# Installs what is needed, then builds and runs every test: the release build
# (all tests), the unit tests under AddressSanitizer and UndefinedBehaviorSanitizer,
# and the concurrency tests under ThreadSanitizer.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)
declare -a timings=()
stage() {  # stage <name> <command...>: runs a step and records how long it took
  local name=$1; shift
  local start=$SECONDS
  echo "== $name"
  "$@"
  timings+=("$(printf '%-28s %5ds' "$name" $((SECONDS - start)))")
}

stage "install dependencies" "$top/scripts/install-deps.sh"

release=$top/build/release
# The benchmarks are asked for explicitly: the demo configures the same
# directory without them, and CMake would keep that choice in its cache.
stage "release: configure" "$top/scripts/configure.sh" "$release" -DCMAKE_BUILD_TYPE=Release -DKELDOR_BUILD_BENCH=ON
stage "release: build" cmake --build "$release" -j "$jobs"
stage "release: test" ctest --test-dir "$release" --output-on-failure -j "$jobs"

asan=$top/build/asan
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:strict_string_checks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
stage "asan+ubsan: configure" "$top/scripts/configure.sh" "$asan" -DCMAKE_BUILD_TYPE=Debug -DKELDOR_SANITIZE=address
stage "asan+ubsan: build" cmake --build "$asan" -j "$jobs" --target unit_tests
stage "asan+ubsan: test" ctest --test-dir "$asan" --output-on-failure -j "$jobs" -L unit

tsan=$top/build/tsan
stage "tsan: configure" "$top/scripts/configure.sh" "$tsan" -DCMAKE_BUILD_TYPE=Debug -DKELDOR_SANITIZE=thread
if [ -s "$tsan/concurrency-tests.txt" ]; then
  export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
  stage "tsan: build" cmake --build "$tsan" -j "$jobs" --target concurrency_tests
  stage "tsan: test" ctest --test-dir "$tsan" --output-on-failure -j "$jobs" -L concurrency
fi

echo
echo "durations:"
printf '  %s\n' "${timings[@]}"
