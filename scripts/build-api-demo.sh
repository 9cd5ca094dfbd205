#!/usr/bin/env bash
# Installs the built client (build directory $1) under the prefix $2 and
# compiles the C++ programs of the handle API (demo/api) against that
# installation only, with the flags pkg-config gives: the programs named
# after the prefix, or keldor_api_demo, keldor_api_bulk_demo,
# keldor_api_threads_demo and keldor_api_trace_demo, under the prefix. KELDOR_DEMO_CXX names the
# compiler (default g++) and KELDOR_DEMO_CXXFLAGS adds compiler flags (a
# sanitizer's, to match the library's build). Warnings stop
# the compile only when the build directory was configured with
# KELDOR_WERROR=ON, as the project's checks do. Prints the path of the first.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=$1
prefix=$2
shift 2
programs=("$@")
if [ ${#programs[@]} -eq 0 ]; then
  programs=(keldor_api_demo keldor_api_bulk_demo keldor_api_threads_demo keldor_api_trace_demo)
fi
rm -rf "$prefix"
cmake --install "$build" --prefix "$prefix" > /dev/null
export PKG_CONFIG_PATH="$prefix/lib/pkgconfig"
flags=$(pkg-config --cflags --libs keldor)
werror=""
if grep -q '^KELDOR_WERROR:BOOL=ON$' "$build/CMakeCache.txt"; then
  werror=-Werror
fi
for program in "${programs[@]}"; do
  # shellcheck disable=SC2086 # the flags are separate words
  "${KELDOR_DEMO_CXX:-g++}" -std=c++17 -Wall -Wextra $werror ${KELDOR_DEMO_CXXFLAGS:-} -o "$prefix/$program" \
    "$top/demo/api/$program.cpp" $flags -pthread
done
echo "$prefix/${programs[0]}"
