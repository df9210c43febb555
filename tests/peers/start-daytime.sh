#!/usr/bin/env bash
# Starts the daytime service of openbsd-inetd (the ctime form) on a high
# loopback port, and the scripted servers of daytime.py for the other forms.
# inetd finds its built-in service by the name "daytime" and takes the port
# from the services table, so it runs in a mount namespace of its own where
# that table names the high port.
# Writes ENVFILE: PEER=daytime HOST PORT NIST_PORT SHORT_PORT NOISY_PORT PID
#   DATA_DIR
# usage: start-daytime.sh ENVFILE
set -euo pipefail
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/proxylib.sh"

env=${1:?usage: start-daytime.sh ENVFILE}
stop_from_env "$env"

inetd=/usr/sbin/inetd
[ -x "$inetd" ] || die "openbsd-inetd is not installed (scripts/install-deps --test)"
[ "$(id -u)" -eq 0 ] || die "inetd on a private services table needs root"

for attempt in 1 2 3; do
  data=$(make_data_dir daytime)
  read -r port nist short noisy < <(free_ports 4)
  { sed '/^daytime[[:space:]]/d' /etc/services; printf 'daytime\t\t%s/tcp\n' "$port"; } > "$data/services"
  echo "127.0.0.1:daytime stream tcp nowait nobody internal" > "$data/inetd.conf"

  setsid unshare -m sh -c "mount --bind '$data/services' /etc/services && exec '$inetd' -d '$data/inetd.conf'" \
    </dev/null >"$data/inetd.log" 2>&1 &
  pid=$!
  setsid python3 "$peers_dir/daytime.py" "$nist" "$short" "$noisy" "$data" \
    </dev/null >"$data/daytime.log" 2>&1 &
  write_env "$env" "DATA_DIR=$data" "PID=$pid"

  ready=1
  wait_port 127.0.0.1 "$port" "$peer_start_seconds" "$pid" || ready=0
  for p in "$nist" "$short" "$noisy"; do
    [ $ready -eq 1 ] && { wait_port 127.0.0.1 "$p" "$peer_start_seconds" || ready=0; }
  done
  if [ $ready -eq 1 ]; then
    write_env "$env" \
      "PEER=daytime" "HOST=127.0.0.1" "PORT=$port" \
      "NIST_PORT=$nist" "SHORT_PORT=$short" "NOISY_PORT=$noisy" \
      "PID=$pid" "DATA_DIR=$data" "LOG_FILE=$data/inetd.log"
    echo "daytime ready on 127.0.0.1:$port"
    exit 0
  fi
  echo "daytime servers did not start (attempt $attempt); last log lines:" >&2
  tail -n 20 "$data/inetd.log" "$data/daytime.log" >&2 2>/dev/null || true
  stop_from_env "$env"
done
die "the daytime servers did not start"
