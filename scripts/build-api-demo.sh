#!/usr/bin/env bash
# Installs the built client (build directory $1) under the prefix $2 and
# compiles the C++ demo of the handle API against that installation only,
# with the flags pkg-config gives. Prints the path of the demo program.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=$1
prefix=$2
rm -rf "$prefix"
cmake --install "$build" --prefix "$prefix" > /dev/null
export PKG_CONFIG_PATH="$prefix/lib/pkgconfig"
flags=$(pkg-config --cflags --libs keldor)
g++ -std=c++17 -Wall -Wextra -Werror -o "$prefix/keldor_api_demo" "$top/demo/api/keldor_api_demo.cpp" $flags
echo "$prefix/keldor_api_demo"
