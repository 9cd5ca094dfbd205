#!/usr/bin/env bash
# Builds the C++ programs of the handle API against a scratch installation
# of the build directory $1 under the prefix $2 (build-api-demo.sh) and runs
# both against a loopback test server of their own; fails when either does.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
. "$top/scripts/loopback-server.sh"
build=$1
prefix=$2
program=$("$top/scripts/build-api-demo.sh" "$build" "$prefix")

user=KELDOR_API_DEMO
start_loopback_server "$user" 240
"$top/scripts/announce-table-parameters.sh" "$state"

export LD_LIBRARY_PATH="$prefix/lib" KELDOR_DEMO_PASSWORD=$password
"$program" "127.0.0.1:$port" "$user"
"$prefix/keldor_api_bulk_demo" "127.0.0.1:$port" "$user"
