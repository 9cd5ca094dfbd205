#!/usr/bin/env bash
# Installs what is needed, builds the client and runs the demo: the demo of
# the library's layers, then a C++ application built against the installed
# library, run against the loopback test server.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
. "$top/scripts/loopback-server.sh"
"$top/scripts/install-deps.sh"
"$top/scripts/configure.sh" "$top/build/release" -DCMAKE_BUILD_TYPE=Release -DKELDOR_BUILD_BENCH=OFF \
  -DKELDOR_WERROR=OFF
cmake --build "$top/build/release" --target keldor_demo keldor dirodiru

# One loopback test server for the layer demo's query and the API demo.
demo_user=KELDOR_DEMO
start_loopback_server "$demo_user" 300
demo_password=$password
echo "(loopback test server on 127.0.0.1:$port, user $demo_user)"
KELDOR_DEMO_SERVER="127.0.0.1:$port" KELDOR_DEMO_USER=$demo_user KELDOR_DEMO_PASSWORD=$demo_password \
  "$top/build/release/demo/keldor_demo"

echo
echo "== The C++ handle API: an application built against the installed library"
prefix="$top/build/release/install"
program=$("$top/scripts/build-api-demo.sh" "$top/build/release" "$prefix")
echo "(installed under $prefix; built with: g++ keldor_api_demo.cpp \$(pkg-config --cflags --libs keldor))"
LD_LIBRARY_PATH="$prefix/lib" KELDOR_DEMO_PASSWORD=$demo_password "$program" "127.0.0.1:$port" "$demo_user"

echo
echo "== The C++ handle API in bulk: values in pieces, tables in chunks, a table parameter"
echo "(the server announces table parameters; built with: g++ keldor_api_bulk_demo.cpp \$(pkg-config --cflags --libs keldor))"
"$top/scripts/announce-table-parameters.sh" "$state"
LD_LIBRARY_PATH="$prefix/lib" KELDOR_DEMO_PASSWORD=$demo_password "$prefix/keldor_api_bulk_demo" \
  "127.0.0.1:$port" "$demo_user"

echo
echo "== The kernel trace administered by an application through the installed C header"
echo "(built with: g++ keldor_api_trace_demo.cpp \$(pkg-config --cflags --libs keldor))"
LD_LIBRARY_PATH="$prefix/lib" "$prefix/keldor_api_trace_demo"

echo
echo "== The Python module dirodiru: every mapped type through executemany and back, a 64 MiB BLOB in pieces"
KELDOR_DEMO_PASSWORD=$demo_password PYTHONPATH="$top/build/release/python" \
  /usr/bin/python3 "$top/demo/python/dirodiru_demo.py" "127.0.0.1:$port" "$demo_user"

# The server's SQL port switched to TLS with the test certificates; the
# client connects by the certificate's host name and checks its chain.
/usr/bin/python3 "$top/tests/server/certs.py" "$work/pki" > /dev/null
/usr/bin/python3 - "$top/tests/server" "$state" "$work/pki" <<'PY'
import json, sys
sys.path.insert(0, sys.argv[1])
import harness
server = json.load(open(sys.argv[2]))
tls = {"cert": sys.argv[3] + "/server.pem", "key": sys.argv[3] + "/server.key"}
harness.control_request(server["control"], server["token"], {"cmd": "set", "tls": tls})
PY
echo "(the test server's port now speaks TLS only, certificate CN=localhost from tests/server/certs.py)"
LD_LIBRARY_PATH="$prefix/lib" KELDOR_DEMO_PASSWORD=$demo_password "$program" "localhost:$port" "$demo_user" \
  "$work/pki/ca.pem" "$work/pki/client_store.pem"
