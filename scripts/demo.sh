#!/usr/bin/env bash
# Installs what is needed, builds the client and runs the demo.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/install-deps.sh"
"$top/scripts/configure.sh" "$top/build/release" -DCMAKE_BUILD_TYPE=Release -DKELDOR_BUILD_BENCH=OFF
cmake --build "$top/build/release" --target keldor_demo
"$top/build/release/demo/keldor_demo"
