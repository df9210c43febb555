#!/usr/bin/env bash
# Starts ejabberd on 127.0.0.1 (free high ports, data in a temporary folder)
# and writes ENVFILE describing it (see tests/integration/peers.h).
# usage: start-ejabberd.sh ENVFILE
set -euo pipefail
. "$(dirname "$0")/lib.sh"

env=${1:?usage: start-ejabberd.sh ENVFILE}
stop_from_env "$env"

command -v ejabberdctl >/dev/null || die "ejabberd is not installed (scripts/install-deps --test)"
[ "$(id -u)" -eq 0 ] || sudo -n true 2>/dev/null \
  || die "ejabberd runs as its own user: run the tests as root or with password-less sudo"

user1=alice password1='Wonder&land<1>'
user2=bob password2='builder-2'

for attempt in 1 2; do
  data=$(make_data_dir ejabberd)
  mkdir -p "$data/spool" "$data/logs" "$data/contrib/conf"
  make_certs "$data"
  read -r port tls_port dist_port component_port < <(free_ports 4)
  component_secret=$(random_word)
  node="zirk$(random_word)@localhost"
  fill_template "$peers_dir/ejabberdctl.cfg.in" "$data/ejabberdctl.cfg" \
    "DATA=$data" "DIST_PORT=$dist_port" "COOKIE=$(random_word)$(random_word)"
  fill_template "$peers_dir/ejabberd.yml.in" "$data/ejabberd.yml" \
    "DATA=$data" "PORT=$port" "TLS_PORT=$tls_port" \
    "COMPONENT_PORT=$component_port" "COMPONENT_SECRET=$component_secret"
  chmod 755 "$data"
  chmod 644 "$data/ca.pem" "$data/server.pem"
  as_root chown -R ejabberd:ejabberd "$data"

  # The server keeps no descriptor of ours open, so ctest does not wait on it.
  "${root_prefix[@]}" setsid ejabberdctl -c "$data/ejabberdctl.cfg" --spool "$data/spool" \
    --logs "$data/logs" --node "$node" foreground \
    </dev/null >"$data/console.log" 2>&1 &
  launcher=$!
  # Known at once, so that the stop script finds the server even when this
  # script does not get to its end.
  write_env "$env" "DATA_DIR=$data" "LAUNCHER_PID=$launcher"

  if probe_xmpp 127.0.0.1 "$port" localhost "$peer_start_seconds" --tls "$tls_port" "$data/ca.pem" \
       --pid "$launcher" "$user1:$password1" "$user2:$password2"; then
    wait_until 30 "$launcher" test -s "$data/ejabberd.pid" || true
    pid=$(cat "$data/ejabberd.pid" 2>/dev/null || true)
    [ -n "$pid" ] || pid=$launcher
    write_xmpp_env "$env" ejabberd 1 "$pid" "$data/logs/ejabberd.log"
    # The port of external components (the scripted transport).
    printf '%s\n' "COMPONENT_PORT=$component_port" "COMPONENT_DOMAIN=gateway.localhost" \
      "COMPONENT_SECRET=$component_secret" "SEARCH_DOMAIN=vjud.localhost" >> "$env"
    echo "ejabberd ready on 127.0.0.1:$port (TLS $tls_port), node $node"
    exit 0
  fi

  echo "ejabberd did not start (attempt $attempt); last log lines:" >&2
  tail -n 30 "$data/console.log" "$data/logs/ejabberd.log" >&2 2>/dev/null || true
  stop_from_env "$env"
done
die "ejabberd did not start"
