#!/usr/bin/env bash
# Starts the scripted POP3 servers of pop3peer.py on 127.0.0.1 (servers that
# never stop answering, and a mailbox without UIDL). Writes ENVFILE:
#   PEER=pop3peer HOST FLOOD_CAPA DRIP_CAPA FLOOD_UIDL NO_UIDL (ports) PID
#   DATA_DIR
# usage: start-pop3peer.sh ENVFILE
set -euo pipefail
. "$(dirname "$0")/lib.sh"

env=${1:?usage: start-pop3peer.sh ENVFILE}
stop_from_env "$env"

data=$(make_data_dir pop3peer)
setsid python3 "$peers_dir/pop3peer.py" "$data/ports" </dev/null >"$data/pop3peer.log" 2>&1 &
pid=$!
write_env "$env" "DATA_DIR=$data" "PID=$pid"

wait_until "$peer_start_seconds" "$pid" test -s "$data/ports" || true
if [ ! -s "$data/ports" ]; then
  tail -n 20 "$data/pop3peer.log" >&2 || true
  stop_from_env "$env"
  die "the scripted POP3 servers did not start"
fi
# shellcheck disable=SC2046
write_env "$env" "PEER=pop3peer" "HOST=127.0.0.1" $(cat "$data/ports") "PID=$pid" "DATA_DIR=$data"
echo "scripted POP3 servers ready: $(tr '\n' ' ' < "$data/ports")"
