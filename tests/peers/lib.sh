# Shared routines of the peer start and stop scripts (sourced, not run).
# Every wait here is bounded.

peers_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

die() { echo "peers: $*" >&2; exit 1; }

# The longest a peer may take to start, in seconds. A busy machine (a load
# of several times its cores) starts an Erlang node or a Python interpreter
# many times slower than an idle one; every wait still ends as soon as the
# peer is ready, or once its process has ended.
peer_start_seconds=${ZIRK_PEER_START_SECONDS:-120}

# as_root CMD...: runs CMD as root (directly, or through password-less sudo).
root_prefix=()
[ "$(id -u)" -eq 0 ] || root_prefix=(sudo -n)
as_root() { "${root_prefix[@]}" "$@"; }

# free_ports N: N distinct free TCP ports on 127.0.0.1, space separated, free
# again by the time they are read.
free_ports() {
  python3 - "$1" <<'EOF'
import socket, sys
held = []
for _ in range(int(sys.argv[1])):
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    held.append(s)
ports = [s.getsockname()[1] for s in held]
# Closed before they are told: the caller's server binds them at once, and
# on a busy machine this process may still be ending by then.
for s in held:
    s.close()
print(" ".join(str(p) for p in ports), flush=True)
EOF
}

# make_data_dir NAME: a fresh temporary data folder.
make_data_dir() {
  mktemp -d "${TMPDIR:-/tmp}/zirk-peer-$1.XXXXXX"
}

# make_certs DIR: a test CA and a server certificate for "localhost" made
# by it, in DIR: ca.pem, ca.key, server.pem, server.key, server-full.pem
# (key + certificate + CA) and fingerprint (SHA-256 of server.pem).
make_certs() {
  local d=$1
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
    -keyout "$d/ca.key" -out "$d/ca.pem" -days 30 -subj "/O=ZIRK tests/CN=ZIRK Test CA" \
    -addext "basicConstraints=critical,CA:TRUE" \
    -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null \
    || die "cannot make the test CA"
  openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
    -keyout "$d/server.key" -out "$d/server.csr" -subj "/O=ZIRK tests/CN=localhost" 2>/dev/null \
    || die "cannot make the server key"
  printf '%s\n' "basicConstraints=CA:FALSE" "keyUsage=digitalSignature,keyEncipherment" \
    "extendedKeyUsage=serverAuth" "subjectAltName=DNS:localhost,DNS:conference.localhost,IP:127.0.0.1" \
    > "$d/server.ext"
  openssl x509 -req -in "$d/server.csr" -CA "$d/ca.pem" -CAkey "$d/ca.key" -CAcreateserial \
    -days 30 -sha256 -extfile "$d/server.ext" -out "$d/server.pem" 2>/dev/null \
    || die "cannot sign the server certificate"
  cat "$d/server.key" "$d/server.pem" "$d/ca.pem" > "$d/server-full.pem"
  openssl x509 -in "$d/server.pem" -noout -fingerprint -sha256 | sed 's/^.*=//' > "$d/fingerprint"
  rm -f "$d/server.csr" "$d/server.ext" "$d/ca.srl"
}

# fill_template IN OUT KEY=VALUE...: copies IN to OUT replacing @KEY@.
fill_template() {
  local in=$1 out=$2; shift 2
  local expr=() kv
  for kv in "$@"; do
    expr+=(-e "s|@${kv%%=*}@|${kv#*=}|g")
  done
  sed "${expr[@]}" "$in" > "$out"
}

# probe_xmpp HOST PORT DOMAIN SECONDS [USER:PASSWORD...]: waits until the
# server answers a stream header, then registers the accounts in-band.
probe_xmpp() {
  python3 "$peers_dir/xmpp_probe.py" "$@"
}

# pid_alive PID
pid_alive() { [ -n "$1" ] && [ -d "/proc/$1" ]; }

# wait_until SECONDS PID COMMAND...: runs COMMAND every 0.1 s until it
# succeeds (status 0); status 1 once PID (when not empty) has ended without
# it, or SECONDS have passed.
wait_until() {
  local end=$((SECONDS + $1)) pid=$2
  shift 2
  while :; do
    "$@" && return 0
    if [ -n "$pid" ] && ! pid_alive "$pid"; then
      "$@"
      return
    fi
    [ "$SECONDS" -lt "$end" ] || return 1
    sleep 0.1
  done
}

# stop_pid PID SECONDS: TERM, wait (bounded), then KILL.
stop_pid() {
  local pid=$1 limit=$(( $2 * 10 )) i=0
  pid_alive "$pid" || return 0
  as_root kill -TERM "$pid" 2>/dev/null || return 0
  while pid_alive "$pid" && [ $i -lt $limit ]; do sleep 0.1; i=$((i + 1)); done
  if pid_alive "$pid"; then
    as_root kill -KILL "$pid" 2>/dev/null || true
    i=0
    while pid_alive "$pid" && [ $i -lt 50 ]; do sleep 0.1; i=$((i + 1)); done
  fi
}

# env_value FILE KEY
env_value() {
  [ -f "$1" ] && sed -n "s/^$2=//p" "$1" | head -n 1
}

# pids_naming TEXT: processes whose command line holds TEXT.
pids_naming() {
  # one grep over all command lines: a fork per process is slow on a busy machine
  grep -laF -- "$1" /proc/[0-9]*/cmdline 2>/dev/null \
    | sed -n 's#^/proc/\([0-9]*\)/cmdline$#\1#p' | grep -vx -- "$$" || true
}

# stop_from_env FILE: stops the server an env file describes and removes
# its data folder. Only processes whose command line names that folder (a
# fresh temporary path) are signalled: the server first, then what started it.
stop_from_env() {
  local env=$1 pid data
  [ -f "$env" ] || return 0
  data=$(env_value "$env" DATA_DIR)
  case "$data" in
    */zirk-peer-*) ;;
    *) rm -f -- "$env"; return 0 ;;
  esac
  for pid in $(env_value "$env" PID) $(pids_naming "$data" | sort -rn); do
    if pid_alive "$pid" && grep -qaF -- "$data" "/proc/$pid/cmdline" 2>/dev/null; then
      stop_pid "$pid" 15
    fi
  done
  as_root rm -rf -- "$data"
  rm -f -- "$env"
}

# write_env FILE KEY=VALUE...: writes the env file in one step.
write_env() {
  local env=$1; shift
  mkdir -p "$(dirname "$env")"
  printf '%s\n' "$@" > "$env.tmp" && mv -f "$env.tmp" "$env"
}

# write_xmpp_env FILE PEER DIGEST PID LOG_FILE: the description of an XMPP
# server on localhost, from the caller's port, tls_port, launcher and data
# and its accounts user1/password1 and user2/password2.
write_xmpp_env() {
  write_env "$1" \
    "PEER=$2" "HOST=127.0.0.1" "DOMAIN=localhost" \
    "PORT=$port" "TLS_PORT=$tls_port" \
    "CA_FILE=$data/ca.pem" "CERT_FINGERPRINT=$(cat "$data/fingerprint")" \
    "MUC_DOMAIN=conference.localhost" \
    "USER1=$user1" "PASSWORD1=$password1" "USER2=$user2" "PASSWORD2=$password2" \
    "DIGEST=$3" \
    "PID=$4" "LAUNCHER_PID=$launcher" "DATA_DIR=$data" \
    "LOG_FILE=$5"
}

# random_word: 16 hex digits from the system's random source.
random_word() { od -An -N8 -tx1 /dev/urandom | tr -d ' \n'; }
