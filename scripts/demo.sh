#!/usr/bin/env bash
# Installs what is needed, builds the client and runs the demo: the demo of
# the library's layers, then a C++ application built against the installed
# library, run against the loopback test server.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/install-deps.sh"
"$top/scripts/configure.sh" "$top/build/release" -DCMAKE_BUILD_TYPE=Release -DKELDOR_BUILD_BENCH=OFF
cmake --build "$top/build/release" --target keldor_demo keldor
"$top/build/release/demo/keldor_demo"

echo
echo "== The C++ handle API: an application built against the installed library"
prefix="$top/build/release/install"
program=$("$top/scripts/build-api-demo.sh" "$top/build/release" "$prefix")
echo "(installed under $prefix; built with: g++ keldor_api_demo.cpp \$(pkg-config --cflags --libs keldor))"
state=$(mktemp -d)/server.json
demo_user=KELDOR_DEMO
demo_password=$(head -c 12 /dev/urandom | base64 | tr -d '/+=')
/usr/bin/python3 "$top/tests/server/harness.py" start \
  --state "$state" --ports 1 --user "$demo_user" --password "$demo_password" --lifetime 300
trap '/usr/bin/python3 "$top/tests/server/harness.py" stop --state "$state" || true' EXIT
port=$(/usr/bin/python3 -c "import json, sys; print(json.load(open(sys.argv[1]))['ports'][0])" "$state")
echo "(loopback test server on 127.0.0.1:$port, user $demo_user)"
LD_LIBRARY_PATH="$prefix/lib" KELDOR_DEMO_PASSWORD=$demo_password "$program" "127.0.0.1:$port" "$demo_user"
