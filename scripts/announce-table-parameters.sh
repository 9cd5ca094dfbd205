#!/usr/bin/env bash
# Makes the loopback test server whose state file is $1 announce fast data
# access in its connect options, so that its clients may bind tables as
# parameters.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
/usr/bin/python3 - "$top/tests/server" "$1" <<'PY'
import json, sys
sys.path.insert(0, sys.argv[1])
import harness
server = json.load(open(sys.argv[2]))
harness.control_request(server["control"], server["token"],
                        {"cmd": "set", "connect_options": {"31": [28, True]}})
PY
