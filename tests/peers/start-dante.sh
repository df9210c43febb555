#!/usr/bin/env bash
# Starts two SOCKS servers (dante) on 127.0.0.1: one without authentication
# (SOCKS 4 and 5) and one that takes only a user name and password (SOCKS 5),
# for a system user made here and removed by stop-dante.sh. Both allow
# connections to 127.0.0.0/8 only. Writes ENVFILE:
#   PEER=dante HOST PORT (no authentication) AUTH_PORT USER PASSWORD
#   PID LAUNCHER_PID (the two servers) DATA_DIR
# usage: start-dante.sh ENVFILE
set -euo pipefail
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/proxylib.sh"

env=${1:?usage: start-dante.sh ENVFILE}
"$peers_dir/stop-dante.sh" "$env"

command -v danted >/dev/null || die "dante-server is not installed (scripts/install-deps --test)"
[ "$(id -u)" -eq 0 ] || sudo -n true 2>/dev/null \
  || die "the SOCKS login needs a system user: run the tests as root or with password-less sudo"

# The user the server checks passwords against; nothing can log in as it.
user="zirks$(od -An -N4 -tx1 /dev/urandom | tr -d ' \n')"
password=$(random_secret)
as_root useradd --no-create-home --no-user-group --shell /usr/sbin/nologin \
  --home-dir /nonexistent "$user" || die "cannot add the SOCKS user"
echo "$user:$password" | as_root chpasswd || die "cannot set the SOCKS user's password"
write_env "$env" "SOCKS_USER=$user"

# write_config FILE PORT METHOD [RULE LINES...]
write_config() {
  local file=$1 port=$2 method=$3; shift 3
  {
    echo "logoutput: ${file%.conf}.log"
    echo "internal: 127.0.0.1 port = $port"
    echo "external: 127.0.0.1"
    echo "clientmethod: none"
    echo "socksmethod: $method"
    echo "user.privileged: root"
    echo "user.unprivileged: nobody"
    echo "client pass {"
    echo "  from: 127.0.0.0/8 to: 0.0.0.0/0"
    echo "}"
    echo "socks pass {"
    echo "  from: 127.0.0.0/8 to: 127.0.0.0/8"
    echo "  protocol: tcp"
    echo "  command: connect"
    printf '  %s\n' "$@"
    echo "}"
    echo "socks block {"
    echo "  from: 0.0.0.0/0 to: 0.0.0.0/0"
    echo "}"
  } > "$file"
}

for attempt in 1 2 3; do
  data=$(make_data_dir dante)
  chmod 755 "$data"
  read -r port auth_port < <(free_ports 2)
  write_config "$data/open.conf" "$port" none "socksmethod: none"
  write_config "$data/login.conf" "$auth_port" username "socksmethod: username" "user: $user"

  # The servers keep no descriptor of ours open, so ctest does not wait.
  "${root_prefix[@]}" setsid danted -f "$data/open.conf" -p "$data/open.pid" \
    </dev/null >"$data/open.out" 2>&1 &
  open_pid=$!
  "${root_prefix[@]}" setsid danted -f "$data/login.conf" -p "$data/login.pid" \
    </dev/null >"$data/login.out" 2>&1 &
  login_pid=$!
  write_env "$env" "SOCKS_USER=$user" "DATA_DIR=$data" "PID=$open_pid" "LAUNCHER_PID=$login_pid"

  if wait_port 127.0.0.1 "$port" "$peer_start_seconds" "$open_pid" && wait_port 127.0.0.1 "$auth_port" "$peer_start_seconds" "$login_pid"; then
    write_env "$env" \
      "PEER=dante" "HOST=127.0.0.1" "PORT=$port" "AUTH_PORT=$auth_port" \
      "USER=$user" "PASSWORD=$password" "SOCKS_USER=$user" \
      "PID=$open_pid" "LAUNCHER_PID=$login_pid" "DATA_DIR=$data"
    echo "dante ready on 127.0.0.1:$port (open) and :$auth_port (user $user)"
    exit 0
  fi

  echo "dante did not start (attempt $attempt); last log lines:" >&2
  tail -n 20 "$data"/*.out "$data"/*.log >&2 2>/dev/null || true
  write_env "$env" "DATA_DIR=$data" "PID=$open_pid" "LAUNCHER_PID=$login_pid"
  stop_from_env "$env"
done
write_env "$env" "SOCKS_USER=$user"
"$peers_dir/stop-dante.sh" "$env"
die "dante did not start"
