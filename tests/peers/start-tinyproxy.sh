#!/usr/bin/env bash
# Starts two HTTP proxies (tinyproxy) on 127.0.0.1: one open and one that
# asks for basic authentication. Both take CONNECT to any port and plain
# requests. Writes ENVFILE:
#   PEER=tinyproxy HOST PORT (open) AUTH_PORT USER PASSWORD
#   PID LAUNCHER_PID (the two proxies) DATA_DIR
# usage: start-tinyproxy.sh ENVFILE
set -euo pipefail
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/proxylib.sh"

env=${1:?usage: start-tinyproxy.sh ENVFILE}
stop_from_env "$env"

command -v tinyproxy >/dev/null || die "tinyproxy is not installed (scripts/install-deps --test)"

user=zirkweb
password=$(random_secret)
# tinyproxy drops to this user when started as root.
run_user=nobody
run_group=nogroup
if id tinyproxy >/dev/null 2>&1; then
  run_user=tinyproxy
  run_group=$(id -gn tinyproxy)
fi

# write_config FILE PORT [EXTRA LINES...]; no ConnectPort line: CONNECT
# goes to any port.
write_config() {
  local file=$1 port=$2; shift 2
  {
    echo "User $run_user"
    echo "Group $run_group"
    echo "Port $port"
    echo "Listen 127.0.0.1"
    echo "Timeout 60"
    echo "MaxClients 50"
    echo "Allow 127.0.0.1"
    echo "LogLevel Info"
    echo "DisableViaHeader Yes"
    [ $# -eq 0 ] || printf '%s\n' "$@"
  } > "$file"
}

for attempt in 1 2 3; do
  data=$(make_data_dir tinyproxy)
  chmod 755 "$data"
  read -r port auth_port < <(free_ports 2)
  write_config "$data/open.conf" "$port"
  write_config "$data/login.conf" "$auth_port" "BasicAuth $user $password"

  "${root_prefix[@]}" setsid tinyproxy -d -c "$data/open.conf" </dev/null >"$data/open.log" 2>&1 &
  open_pid=$!
  "${root_prefix[@]}" setsid tinyproxy -d -c "$data/login.conf" </dev/null >"$data/login.log" 2>&1 &
  login_pid=$!
  write_env "$env" "DATA_DIR=$data" "PID=$open_pid" "LAUNCHER_PID=$login_pid"

  if wait_port 127.0.0.1 "$port" "$peer_start_seconds" "$open_pid" && wait_port 127.0.0.1 "$auth_port" "$peer_start_seconds" "$login_pid"; then
    write_env "$env" \
      "PEER=tinyproxy" "HOST=127.0.0.1" "PORT=$port" "AUTH_PORT=$auth_port" \
      "USER=$user" "PASSWORD=$password" \
      "PID=$open_pid" "LAUNCHER_PID=$login_pid" "DATA_DIR=$data"
    echo "tinyproxy ready on 127.0.0.1:$port (open) and :$auth_port (user $user)"
    exit 0
  fi

  echo "tinyproxy did not start (attempt $attempt); last log lines:" >&2
  tail -n 20 "$data"/*.log >&2 2>/dev/null || true
  stop_from_env "$env"
done
die "tinyproxy did not start"
