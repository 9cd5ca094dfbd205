#!/usr/bin/env bash
# Builds the C++ programs of the handle API against a scratch installation
# of the build directory $1 under the prefix $2 (build-api-demo.sh) and runs
# both against a loopback test server of their own; fails when either does.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=$1
prefix=$2
program=$("$top/scripts/build-api-demo.sh" "$build" "$prefix")

work=$(mktemp -d)
state=$work/server.json
user=KELDOR_API_DEMO
password=$(head -c 12 /dev/urandom | base64 | tr -d '/+=')
/usr/bin/python3 "$top/tests/server/harness.py" start \
  --state "$state" --ports 1 --user "$user" --password "$password" --lifetime 240
trap '/usr/bin/python3 "$top/tests/server/harness.py" stop --state "$state" || true; rm -rf "$work"' EXIT
port=$(/usr/bin/python3 -c "import json, sys; print(json.load(open(sys.argv[1]))['ports'][0])" "$state")
"$top/scripts/announce-table-parameters.sh" "$state"

export LD_LIBRARY_PATH="$prefix/lib" KELDOR_DEMO_PASSWORD=$password
"$program" "127.0.0.1:$port" "$user"
"$prefix/keldor_api_bulk_demo" "127.0.0.1:$port" "$user"
