#!/usr/bin/env bash
# Installs the built client (build directory $1) under the prefix $2 and
# compiles the C++ programs of the handle API (demo/api) against that
# installation only, with the flags pkg-config gives: keldor_api_demo and
# keldor_api_bulk_demo under the prefix. Prints the path of the first.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=$1
prefix=$2
rm -rf "$prefix"
cmake --install "$build" --prefix "$prefix" > /dev/null
export PKG_CONFIG_PATH="$prefix/lib/pkgconfig"
flags=$(pkg-config --cflags --libs keldor)
for program in keldor_api_demo keldor_api_bulk_demo; do
  g++ -std=c++17 -Wall -Wextra -Werror -o "$prefix/$program" "$top/demo/api/$program.cpp" $flags
done
echo "$prefix/keldor_api_demo"
