#!/usr/bin/env bash
# Starts the SMTP sink of smtpsink.py (aiosmtpd) on a high loopback port;
# every mail it receives is stored in MAIL_DIR (N.eml, N.json).
# Writes ENVFILE: PEER=smtpsink HOST PORT MAIL_DIR PID DATA_DIR LOG_FILE
# usage: start-smtpsink.sh ENVFILE
set -euo pipefail
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/proxylib.sh"

env=${1:?usage: start-smtpsink.sh ENVFILE}
stop_from_env "$env"

py=/usr/bin/python3
"$py" -c 'import aiosmtpd' 2>/dev/null || die "python3-aiosmtpd is not installed (scripts/install-deps --test)"

for attempt in 1 2 3; do
  data=$(make_data_dir smtpsink)
  read -r port < <(free_ports 1)
  setsid "$py" "$peers_dir/smtpsink.py" "$port" "$data/mail" \
    </dev/null >"$data/smtpsink.log" 2>&1 &
  pid=$!
  write_env "$env" "DATA_DIR=$data" "PID=$pid"
  if wait_port 127.0.0.1 "$port" "$peer_start_seconds" "$pid"; then
    write_env "$env" "PEER=smtpsink" "HOST=127.0.0.1" "PORT=$port" "MAIL_DIR=$data/mail" \
      "PID=$pid" "DATA_DIR=$data" "LOG_FILE=$data/smtpsink.log"
    echo "smtpsink ready on 127.0.0.1:$port"
    exit 0
  fi
  echo "smtpsink did not start (attempt $attempt); last log lines:" >&2
  tail -n 20 "$data/smtpsink.log" >&2 || true
  stop_from_env "$env"
done
die "the SMTP sink did not start"
