#!/usr/bin/env bash
# Starts Prosody on 127.0.0.1 (free high ports, data in a temporary folder)
# and writes ENVFILE describing it (see tests/integration/peers.h).
# usage: start-prosody.sh ENVFILE
set -euo pipefail
. "$(dirname "$0")/lib.sh"

env=${1:?usage: start-prosody.sh ENVFILE}
stop_from_env "$env"

command -v prosody >/dev/null || die "prosody is not installed (scripts/install-deps --test)"

user1=alice password1='Wonder&land<1>'
user2=bob password2='builder-2'

for attempt in 1 2; do
  data=$(make_data_dir prosody)
  mkdir -p "$data/data" "$data/certs"
  make_certs "$data"
  read -r port tls_port < <(free_ports 2)
  fill_template "$peers_dir/prosody.cfg.lua.in" "$data/prosody.cfg.lua" \
    "DATA=$data" "PORT=$port" "TLS_PORT=$tls_port"
  # Options a caller adds (PROSODY_EXTRA_CONFIG), in front of the first host.
  if [ -n "${PROSODY_EXTRA_CONFIG:-}" ]; then
    read -r http_port < <(free_ports 1)
    fill_template "$PROSODY_EXTRA_CONFIG" "$data/extra.cfg.lua" \
      "DATA=$data" "PEERS=$peers_dir" "HTTP_PORT=$http_port" "ENV_DIR=$(cd "$(dirname "$env")" && pwd)"
    awk -v f="$data/extra.cfg.lua" '/^VirtualHost/ && !done { while ((getline l < f) > 0) print l; done = 1 } { print }' \
      "$data/prosody.cfg.lua" > "$data/prosody.cfg.tmp" && mv "$data/prosody.cfg.tmp" "$data/prosody.cfg.lua"
  fi
  chmod 755 "$data"

  # The server keeps no descriptor of ours open, so ctest does not wait on it.
  setsid prosody -F --config "$data/prosody.cfg.lua" \
    </dev/null >"$data/console.log" 2>&1 &
  launcher=$!
  # Known at once, so that the stop script finds the server even when this
  # script does not get to its end.
  write_env "$env" "DATA_DIR=$data" "LAUNCHER_PID=$launcher"

  if probe_xmpp 127.0.0.1 "$port" localhost "$peer_start_seconds" --tls "$tls_port" "$data/ca.pem" \
       --pid "$launcher" "$user1:$password1" "$user2:$password2"; then
    pid=$(cat "$data/prosody.pid" 2>/dev/null || true)
    [ -n "$pid" ] || pid=$launcher
    write_xmpp_env "$env" prosody 0 "$pid" "$data/prosody.log"
    echo "prosody ready on 127.0.0.1:$port (TLS $tls_port)"
    exit 0
  fi

  echo "prosody did not start (attempt $attempt); last log lines:" >&2
  tail -n 30 "$data/console.log" "$data/prosody.log" >&2 2>/dev/null || true
  stop_from_env "$env"
done
die "prosody did not start"
