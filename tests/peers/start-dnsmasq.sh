#!/usr/bin/env bash
# Starts a DNS server (dnsmasq) on 127.0.0.1 answering for the zone
# zirk.test only, from records written here:
#   a.zirk.test        A 192.0.2.10, AAAA 2001:db8::10 (and their PTR names)
#   many.zirk.test     25 A records 198.51.100.1-25: the answer fits in 512
#                      bytes only with name compression
#   huge.zirk.test     60 A records 203.0.113.1-60: the answer is truncated
#   zirk.test          MX 10 mx1.zirk.test, MX 20 mx2.zirk.test
#   txt.zirk.test      TXT "zirk test record"
#   alias.zirk.test    CNAME a.zirk.test
# Other names in zirk.test get a name error. Writes ENVFILE:
#   PEER=dnsmasq HOST PORT DOMAIN PID DATA_DIR LOG_FILE
# usage: start-dnsmasq.sh ENVFILE
set -euo pipefail
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/proxylib.sh"

env=${1:?usage: start-dnsmasq.sh ENVFILE}
stop_from_env "$env"

dnsmasq=$(command -v dnsmasq || echo /usr/sbin/dnsmasq)
[ -x "$dnsmasq" ] || die "dnsmasq is not installed (scripts/install-deps --test)"

domain=zirk.test
run_user=nobody
[ "$(id -u)" -eq 0 ] || run_user=$(id -un)

for attempt in 1 2 3; do
  data=$(make_data_dir dnsmasq)
  # dnsmasq reads its files after it has dropped to $run_user.
  chmod 755 "$data"
  read -r port < <(free_ports 1)
  {
    echo "192.0.2.10 a.$domain"
    echo "2001:db8::10 a.$domain"
    for i in $(seq 1 25); do echo "198.51.100.$i many.$domain"; done
    for i in $(seq 1 60); do echo "203.0.113.$i huge.$domain"; done
  } > "$data/hosts"
  {
    echo "port=$port"
    echo "listen-address=127.0.0.1"
    echo "bind-interfaces"
    echo "no-resolv"
    echo "no-hosts"
    echo "no-poll"
    echo "no-negcache"
    echo "user=$run_user"
    echo "local=/$domain/"
    echo "addn-hosts=$data/hosts"
    echo "mx-host=$domain,mx1.$domain,10"
    echo "mx-host=$domain,mx2.$domain,20"
    echo "txt-record=txt.$domain,\"zirk test record\""
    echo "cname=alias.$domain,a.$domain"
    echo "log-queries"
  } > "$data/dnsmasq.conf"
  chmod 644 "$data/hosts" "$data/dnsmasq.conf"

  setsid "$dnsmasq" --keep-in-foreground --log-facility=- --conf-file="$data/dnsmasq.conf" \
    --pid-file="$data/dnsmasq.pid" </dev/null >"$data/dnsmasq.log" 2>&1 &
  pid=$!
  write_env "$env" "DATA_DIR=$data" "PID=$pid"

  # dnsmasq also takes TCP on its port: ready when that answers.
  if wait_port 127.0.0.1 "$port" "$peer_start_seconds" "$pid"; then
    write_env "$env" \
      "PEER=dnsmasq" "HOST=127.0.0.1" "PORT=$port" "DOMAIN=$domain" \
      "PID=$pid" "DATA_DIR=$data" "LOG_FILE=$data/dnsmasq.log"
    echo "dnsmasq ready on 127.0.0.1:$port for $domain"
    exit 0
  fi

  echo "dnsmasq did not start (attempt $attempt); last log lines:" >&2
  tail -n 20 "$data/dnsmasq.log" >&2 2>/dev/null || true
  stop_from_env "$env"
done
die "dnsmasq did not start"
