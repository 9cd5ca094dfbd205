#!/usr/bin/env bash
# Installs what is needed, then builds and runs every test: the release build
# (all tests), the unit tests under AddressSanitizer and UndefinedBehaviorSanitizer,
# sessions of the Python module and of a C++ program of the handle API against
# hostile replies under the same sanitizers, the concurrency tests under ThreadSanitizer, and a bounded run of
# each fuzzer of the reply readers, the chunk codecs and the internal engines
# (clang, libFuzzer, ASan and UBSan).
#
# scripts/test.sh --deep builds the same trees and runs the complete run of
# every sweep and generator instead (the ctest label "deep"), where the test
# command runs a slice of each: hours on 8 cores, not for CI.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
deep=false
case "${1:-}" in
  --deep) deep=true ;;
  "") ;;
  *) echo "usage: scripts/test.sh [--deep]" >&2; exit 2 ;;
esac
jobs=$(nproc)
# Many test programs wait on the loopback server or on a time-out for a good
# part of their run: half as many again as there are cores keep the cores
# busy (on two cores a fifth off each stage that runs tests).
test_jobs=$((jobs * 3 / 2))
declare -a timings=()
stage() {  # stage <name> <command...>: runs a step and records how long it took
  local name=$1; shift
  local start=$SECONDS
  echo "== $name"
  "$@"
  timings+=("$(printf '%-28s %5ds' "$name" $((SECONDS - start)))")
}
# The test stages leave a fifth to a third of the cores idle while their
# programs wait on the loopback server or on time-outs. A build that no test
# of the stage needs runs beside it at the lowest priority and takes up what
# the tests leave; its output goes to a log, shown when it fails.
beside_pid=""
beside() {  # beside <name> <command...>: starts a step beside the next stages
  beside_name=$1; shift
  beside_start=$SECONDS
  beside_log=$top/build/beside.log
  mkdir -p "$top/build"
  echo "== $beside_name (beside the next stages, output in $beside_log)"
  (renice -n 19 -p "$BASHPID" >/dev/null; "$@") >"$beside_log" 2>&1 &
  beside_pid=$!
}
await_beside() {  # waits for the step started by beside and records how long it took
  local status=0
  wait "$beside_pid" || status=$?
  beside_pid=""
  timings+=("$(printf '%-28s %5ds (beside)' "$beside_name" $((SECONDS - beside_start)))")
  if [ "$status" -ne 0 ]; then
    echo "$beside_name failed; its output without the build's progress lines:"
    grep -v '^\[[0-9]*/[0-9]*\] ' "$beside_log" | tail -n 200
    exit "$status"
  fi
}
stop_beside() {  # a failed stage ends the step beside it, and that step's own processes
  local pid=$1 child
  for child in $(cat /proc/"$pid"/task/*/children 2>/dev/null); do stop_beside "$child"; done
  kill "$pid" 2>/dev/null || true
}
trap '[ -z "$beside_pid" ] || stop_beside "$beside_pid"' EXIT

stage "install dependencies" "$top/scripts/install-deps.sh"

# The four build trees take about 6 GB; a disk that fills up shows as a
# linker killed by a signal, so the free space is printed first.
mkdir -p "$top/build"
free_kb=$(df -Pk "$top/build" | awk 'NR == 2 { print $4 }')
echo "free disk space under $top/build: $((free_kb / 1024 / 1024)) GB (the builds need about 7)"

# clang and lld take their memory from malloc. With glibc's transparent huge
# pages behind it, clang faults in a third as many pages and the sanitizer
# build takes a seventh less time on two cores; g++ keeps its own page
# allocator and gains nothing. Only the builds run with it, not the tests.
build() {  # build <build dir> [cmake --build options...]
  local dir=$1; shift
  GLIBC_TUNABLES=${GLIBC_TUNABLES:+$GLIBC_TUNABLES:}glibc.malloc.hugetlb=1 \
    cmake --build "$dir" -j "$jobs" "$@"
}

# Every build here stops on a warning (KELDOR_WERROR); a user's build does not.
release=$top/build/release
# The benchmarks are asked for explicitly: the demo configures the same
# directory without them, and CMake would keep that choice in its cache.
# The unit test programs run once, under the sanitizers below (clang); g++
# reads their sources too, so that its warnings on every source stop the run
# as clang's do (the sources of target unit_tests of this build, for the
# diagnostics alone, several to a unit: scripts/gcc-test-warnings.py),
# beside the release tests. The release build runs the Python tests, the
# library checks and the unit tests that exercise the optimised library
# itself.
stage "release: configure" "$top/scripts/configure.sh" "$release" -DCMAKE_BUILD_TYPE=Release \
  -DKELDOR_BUILD_BENCH=ON -DKELDOR_UNIT_TESTS=OFF -DKELDOR_WERROR=ON
stage "release: build" build "$release"
# A build that is done has nothing left to do. Ninja keeps each header under
# the path the compiler gave; a header reached through ".." across one of
# the include roots' links (cmake/KeldorLayers.cmake) can be kept under a
# path that does not exist (a relative include root, as under ccache's
# base_dir, gives one), and all that includes it is built again every time:
# the library was relinked under the tests that read it. A dry run stops at
# the check of the globbed directories, so the build runs again for real.
nothing_left_to_build() {  # nothing_left_to_build <build dir>
  local log steps
  log=$(ninja -C "$1" -d explain 2>&1)
  steps=$(grep '^\[[0-9]*/[0-9]*\] ' <<<"$log" | grep -v 'Re-checking globbed directories' || true)
  if [ -n "$steps" ]; then
    echo "a second build of $1 built again; why, and what it built:"
    grep ' is dirty$' <<<"$log" | grep -v -e '/all is dirty$' -e VerifyGlobs -e verify_globs | head -n 20
    head -n 20 <<<"$steps"
    return 1
  fi
}
stage "release: nothing left" nothing_left_to_build "$release"
if $deep; then
  # The complete runs: every build that has them, one after the other, each
  # build's complete runs as many at a time as there are cores.
  asan=$top/build/asan tsan=$top/build/tsan
  export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:strict_string_checks=1
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
  export LSAN_OPTIONS=suppressions=$top/scripts/lsan.supp:print_suppressions=0
  export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
  stage "asan+ubsan: configure" "$top/scripts/configure.sh" "$asan" -DCMAKE_C_COMPILER=clang-15 \
    -DCMAKE_CXX_COMPILER=clang++-15 -DCMAKE_BUILD_TYPE=Debug -DKELDOR_SANITIZE=address -DKELDOR_UNIT_TESTS=ON \
    -DKELDOR_WERROR=ON
  stage "asan+ubsan: build" build "$asan"
  stage "tsan: configure" "$top/scripts/configure.sh" "$tsan" -DCMAKE_C_COMPILER=clang-15 \
    -DCMAKE_CXX_COMPILER=clang++-15 -DCMAKE_BUILD_TYPE=Debug -DKELDOR_SANITIZE=thread -DKELDOR_WERROR=ON
  stage "tsan: build" build "$tsan" --target concurrency_tests
  # The ThreadSanitizer build holds only the concurrency programs and their
  # complete runs; the other builds run the rest.
  stage "release: complete runs" ctest --test-dir "$release" --output-on-failure -j "$jobs" -L '^deep$' \
    -LE '^concurrency$'
  stage "asan+ubsan: complete runs" ctest --test-dir "$asan" --output-on-failure -j "$jobs" -L '^deep$' \
    -LE '^concurrency$'
  stage "tsan: complete runs" ctest --test-dir "$tsan" --output-on-failure -j "$jobs" -L '^deep$' \
    -L '^concurrency$'
  echo
  echo "durations:"
  printf '  %s\n' "${timings[@]}"
  exit 0
fi
beside "release: unit tests (g++)" /usr/bin/python3 "$top/scripts/gcc-test-warnings.py" "$release" --jobs "$jobs"
stage "release: test" ctest --test-dir "$release" --output-on-failure -j "$test_jobs" -LE deep
await_beside

asan=$top/build/asan
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:strict_string_checks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export LSAN_OPTIONS=suppressions=$top/scripts/lsan.supp:print_suppressions=0
# Clang builds the instrumented tests in less than half of g++'s time; the
# release build keeps g++ and its warnings.
stage "asan+ubsan: configure" "$top/scripts/configure.sh" "$asan" -DCMAKE_C_COMPILER=clang-15 \
  -DCMAKE_CXX_COMPILER=clang++-15 -DCMAKE_BUILD_TYPE=Debug -DKELDOR_SANITIZE=address -DKELDOR_UNIT_TESTS=ON \
  -DKELDOR_WERROR=ON
stage "asan+ubsan: build" build "$asan" --target unit_tests hostile_api_client
tsan=$top/build/tsan
fuzz=$top/build/fuzz
# The ThreadSanitizer build of the concurrency tests (clang, which builds
# them in less time than g++, as it does the other sanitizer builds) and the
# fuzzers' build.
tsan_and_fuzz_builds() {
  "$top/scripts/configure.sh" "$tsan" -DCMAKE_C_COMPILER=clang-15 -DCMAKE_CXX_COMPILER=clang++-15 \
    -DCMAKE_BUILD_TYPE=Debug -DKELDOR_SANITIZE=thread -DKELDOR_WERROR=ON
  if [ -s "$tsan/concurrency-tests.txt" ]; then
    build "$tsan" --target concurrency_tests
  fi
  "$top/scripts/configure.sh" "$fuzz" -DCMAKE_C_COMPILER=clang-15 -DCMAKE_CXX_COMPILER=clang++-15 \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELDOR_SANITIZE=address -DKELDOR_FUZZ=ON -DKELDOR_BUILD_BENCH=OFF \
    -DKELDOR_WERROR=ON
  build "$fuzz" --target protocol_fuzzers codec_fuzzers engine_fuzzers
}
beside "tsan, fuzz: configure, build" tsan_and_fuzz_builds
# The unit tests run in a hostile application locale (Turkish case rules, a
# decimal comma, grouping; tests/support/hostile_locale.sh), which changes no
# text or decision of the library; the release stage keeps the C locale.
stage "asan+ubsan: test" "$top/tests/support/hostile_locale.sh" "$asan/test-locale" \
  ctest --test-dir "$asan" --output-on-failure -j "$test_jobs" -L unit
# Hostile replies: the module of the sanitizer build and, for every eighth
# seed, the C++ bulk program of the handle API (hostile_api_client) run a
# whole session through a proxy that changes one reply per seed; a sanitizer
# report, a signal or a session without end fails the stage (an error
# reported or a check failed is the session's own outcome), and so does a
# session whose change of a reply's structure ends in success with values
# other than those of the client's session without changes. Sessions wait on
# the loopback server and on their time-outs, so twice as many run as there
# are cores; 64 seeds (56 of the module, 8 of the program), drawn from the
# day's sweep seed, take under a minute on two cores. By hand:
# tests/hostile/hostile_replies.py --build build/asan [--client python|cpp]
# --seeds A-B [--slice N]
stage "hostile replies: run" /usr/bin/python3 "$top/tests/hostile/hostile_replies.py" \
  --build "$asan" --seeds 1-1000000 --slice 64 --jobs $((2 * jobs))
await_beside

fuzz_seconds=10
fuzz_one() {  # fuzz_one <program> <seeds>: one fuzzer for fuzz_seconds from its
              # committed seeds; a small malloc limit catches an allocation
              # sized by a forged length. Its output goes to its log.
  local program=$1 seeds=$2 name
  name=$(basename "$program")
  mkdir -p "$fuzz/corpus/$name"
  ASAN_SYMBOLIZER_PATH=/usr/lib/llvm-15/bin/llvm-symbolizer \
    "$fuzz/$program" -max_total_time="$fuzz_seconds" -timeout=10 \
    -rss_limit_mb=1536 -malloc_limit_mb=64 -print_final_stats=1 \
    -artifact_prefix="$fuzz/$name-" "$fuzz/corpus/$name" "$top/$seeds" >"$fuzz/$name.log" 2>&1
}
fuzz_all() {  # the reply readers', the chunk codecs' and the differential
              # fuzzers of the internal engines, as many at a time as there
              # are cores; a failing run's end is shown.
  local protocol=api/Communication/Protocol
  local -a runs=()
  local reader
  for reader in reply_validate error_entries options topology partition_info lob_replies; do
    runs+=("$protocol/fuzz_$reader $protocol/fuzz/seeds")
  done
  runs+=("Grundix/fuzz_chunk_codecs Grundix/UCS2Compress/fuzz/seeds")
  runs+=("Encoding/fuzz_printf Encoding/fuzz/seeds")
  runs+=("ubx/fuzz_number_text ubx/fuzz/seeds/number_text")
  runs+=("ubx/fuzz_streams ubx/fuzz/seeds/streams")
  local failed=0 i j name
  for ((i = 0; i < ${#runs[@]}; i += jobs)); do
    local -a pids=() batch=("${runs[@]:i:jobs}")
    for ((j = 0; j < ${#batch[@]}; j++)); do
      fuzz_one ${batch[j]} & pids+=($!)
    done
    for ((j = 0; j < ${#batch[@]}; j++)); do
      name=$(basename "${batch[j]%% *}")
      if wait "${pids[j]}"; then
        echo "$name: $(grep -m1 -o 'Done [0-9]* runs in [0-9]* second(s)' "$fuzz/$name.log"), no failure"
      else
        echo "$name failed; the end of $fuzz/$name.log:"
        tail -n 60 "$fuzz/$name.log"
        failed=1
      fi
    done
  done
  return $failed
}
# The fuzzers run for a set time each, beside the ThreadSanitizer tests,
# whose programs wait on their threads for a good part of their run; at the
# lowest priority they take what those tests leave.
beside "fuzz: run" fuzz_all
if [ -s "$tsan/concurrency-tests.txt" ]; then
  export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
  stage "tsan: test" ctest --test-dir "$tsan" --output-on-failure -j "$jobs" -L concurrency -LE deep
fi
await_beside
echo "fuzz:"
cat "$beside_log"

echo
echo "durations:"
printf '  %s\n' "${timings[@]}"
