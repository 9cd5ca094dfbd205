# Starting a loopback test server for a script: sourced by the scripts that
# run programs against one (demo.sh, run-api-demos.sh).
loopback_top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# start_loopback_server <user> <lifetime in seconds>: starts a server on one
# port for <user> with a fresh random password and sets work (a scratch
# directory), state (the server's state file), password and port. The
# server stops and the scratch directory goes when the script exits.
start_loopback_server() {
  local user=$1 lifetime=$2
  work=$(mktemp -d)
  state=$work/server.json
  password=$(head -c 12 /dev/urandom | base64 | tr -d '/+=')
  /usr/bin/python3 "$loopback_top/tests/server/harness.py" start \
    --state "$state" --ports 1 --user "$user" --password "$password" --lifetime "$lifetime"
  trap '/usr/bin/python3 "$loopback_top/tests/server/harness.py" stop --state "$state" || true; rm -rf "$work"' EXIT
  port=$(/usr/bin/python3 -c "import json, sys; print(json.load(open(sys.argv[1]))['ports'][0])" "$state")
}
