#!/usr/bin/env bash
# Starts the scripted transport (transport.py, an external component) on the
# component port of the ejabberd test server, whose env file ejabberd.env
# lies beside ENVFILE. Writes ENVFILE:
#   PEER=transport DOMAIN (the component's JID) PID DATA_DIR LOG_FILE
# usage: start-transport.sh ENVFILE
set -euo pipefail
. "$(dirname "$0")/lib.sh"

env=${1:?usage: start-transport.sh ENVFILE}
stop_from_env "$env"
server_env="$(dirname "$env")/ejabberd.env"
port=$(env_value "$server_env" COMPONENT_PORT || true)
domain=$(env_value "$server_env" COMPONENT_DOMAIN || true)
secret=$(env_value "$server_env" COMPONENT_SECRET || true)
[ -n "$port" ] && [ -n "$domain" ] && [ -n "$secret" ] || die "ejabberd is not running ($server_env)"
# The system's Python, where the Debian package puts slixmpp.
python=/usr/bin/python3
"$python" -c 'import slixmpp' 2>/dev/null || die "slixmpp is not installed (scripts/install-deps --test)"

data=$(make_data_dir transport)
setsid "$python" "$peers_dir/transport.py" --jid "$domain" --secret "$secret" --port "$port" \
  --data "$data" </dev/null >"$data/transport.log" 2>&1 &
pid=$!
write_env "$env" "DATA_DIR=$data" "PID=$pid"
wait_until "$peer_start_seconds" "$pid" grep -q "transport ready" "$data/transport.log" 2>/dev/null || true
if ! grep -q "transport ready" "$data/transport.log" 2>/dev/null; then
  tail -n 20 "$data/transport.log" >&2 || true
  stop_from_env "$env"
  die "the transport did not start"
fi
write_env "$env" "PEER=transport" "DOMAIN=$domain" "PID=$pid" "DATA_DIR=$data" \
  "LOG_FILE=$data/transport.log"
echo "transport $domain ready on the component port $port"
