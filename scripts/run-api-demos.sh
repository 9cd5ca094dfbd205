#!/usr/bin/env bash
# Builds the C++ programs of the handle API against a scratch installation
# of the build directory $1 under the prefix $2 (build-api-demo.sh) and runs
# them against a loopback test server of their own; fails when one does.
# Further arguments name the programs to build and run (default: all).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
. "$top/scripts/loopback-server.sh"
build=$1
prefix=$2
shift 2
programs=("$@")
if [ ${#programs[@]} -eq 0 ]; then
  programs=(keldor_api_demo keldor_api_bulk_demo keldor_api_threads_demo keldor_api_trace_demo)
fi
"$top/scripts/build-api-demo.sh" "$build" "$prefix" "${programs[@]}" > /dev/null

user=KELDOR_API_DEMO
start_loopback_server "$user" 240
"$top/scripts/announce-table-parameters.sh" "$state"

export LD_LIBRARY_PATH="$prefix/lib" KELDOR_DEMO_PASSWORD=$password
for program in "${programs[@]}"; do
  "$prefix/$program" "127.0.0.1:$port" "$user"
done
