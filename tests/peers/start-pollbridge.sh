#!/usr/bin/env bash
# Starts the HTTP polling gateway (pollbridge.py) on 127.0.0.1 in front of
# the ejabberd test server, whose env file ejabberd.env lies beside ENVFILE.
# Writes ENVFILE:
#   PEER=pollbridge HOST PORT URL (the polling address) CONTROL (switches)
#   PID DATA_DIR
# usage: start-pollbridge.sh ENVFILE
set -euo pipefail
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/proxylib.sh"

env=${1:?usage: start-pollbridge.sh ENVFILE}
stop_from_env "$env"
server_env="$(dirname "$env")/ejabberd.env"
server_host=$(env_value "$server_env" HOST || true)
server_port=$(env_value "$server_env" PORT || true)
[ -n "$server_host" ] && [ -n "$server_port" ] || die "ejabberd is not running ($server_env)"

data=$(make_data_dir pollbridge)
setsid python3 "$peers_dir/pollbridge.py" --upstream "$server_host:$server_port" \
  --port-file "$data/port" </dev/null >"$data/bridge.log" 2>&1 &
pid=$!
write_env "$env" "DATA_DIR=$data" "PID=$pid"

wait_until "$peer_start_seconds" "$pid" test -s "$data/port" || true
port=$(cat "$data/port" 2>/dev/null || true)
if [ -z "$port" ] || ! wait_port 127.0.0.1 "$port" "$peer_start_seconds" "$pid"; then
  tail -n 20 "$data/bridge.log" >&2 || true
  stop_from_env "$env"
  die "the polling bridge did not start"
fi
write_env "$env" \
  "PEER=pollbridge" "HOST=127.0.0.1" "PORT=$port" \
  "URL=http://127.0.0.1:$port/poll" "CONTROL=http://127.0.0.1:$port/control" \
  "PID=$pid" "DATA_DIR=$data" "LOG_FILE=$data/bridge.log"
echo "polling bridge ready on 127.0.0.1:$port in front of $server_host:$server_port"
