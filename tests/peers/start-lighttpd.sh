#!/usr/bin/env bash
# Starts lighttpd on 127.0.0.1 with plain HTTP on PORT and HTTPS on TLS_PORT
# (certificate for localhost and 127.0.0.1 from a test CA made here), and
# beside it openssl s_server for the odd TLS cases, each answering a GET
# with a page of its own when the handshake gets that far:
#   GOOD_PORT      certificate from the test CA (the control)
#   WRONGHOST_PORT certificate from the test CA for another host name
#   EXPIRED_PORT   certificate from the test CA that has expired
#   SELFSIGNED_PORT a self-signed certificate for localhost
#   OLDTLS_PORT    TLS 1.1 at most
# Paths served by lighttpd (on both ports):
#   /files/a.bin   131072 random bytes (SHA-256 in A_SHA256)
#   /files/big.bin 1048576 random bytes
#   /moved         302 to /files/a.bin (a path);  /perm  301 to the same
#   /loop          302 to /loop
#   /to-https      302 to https://localhost:TLS_PORT/files/a.bin
#   /to-http       302 to http://127.0.0.1:PORT/files/a.bin
# Writes ENVFILE: PEER=lighttpd HOST PORT TLS_PORT GOOD_PORT WRONGHOST_PORT
#   EXPIRED_PORT SELFSIGNED_PORT OLDTLS_PORT CA_FILE A_SHA256 PID DATA_DIR
# usage: start-lighttpd.sh ENVFILE
set -euo pipefail
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/proxylib.sh"

env=${1:?usage: start-lighttpd.sh ENVFILE}
stop_from_env "$env"

lighttpd=$(command -v lighttpd || echo /usr/sbin/lighttpd)
[ -x "$lighttpd" ] || die "lighttpd is not installed (scripts/install-deps --test)"

# odd_cert DIR NAME CN [openssl ca dates...]: NAME.pem/NAME.key signed by
# the test CA in DIR.
odd_cert() {
  local d=$1 name=$2 cn=$3; shift 3
  openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
    -keyout "$d/$name.key" -out "$d/$name.csr" -subj "/O=ZIRK tests/CN=$cn" 2>/dev/null \
    || die "cannot make the key $name"
  printf '%s\n' "[ca]" "default_ca=test" "[test]" "database=$d/ca-db/index.txt" \
    "serial=$d/ca-db/serial" "new_certs_dir=$d/ca-db" "default_md=sha256" \
    "policy=any" "copy_extensions=none" "x509_extensions=ext" \
    "[any]" "organizationName=optional" "commonName=supplied" \
    "[ext]" "basicConstraints=CA:FALSE" "extendedKeyUsage=serverAuth" \
    "subjectAltName=DNS:$cn" > "$d/ca-db/ca.cnf"
  openssl ca -batch -notext -config "$d/ca-db/ca.cnf" -cert "$d/ca.pem" -keyfile "$d/ca.key" \
    -in "$d/$name.csr" -out "$d/$name.pem" "$@" 2>/dev/null || die "cannot sign $name"
  rm -f "$d/$name.csr"
}

for attempt in 1 2 3; do
  data=$(make_data_dir lighttpd)
  chmod 755 "$data"
  make_certs "$data"
  mkdir -p "$data/ca-db" "$data/www/files"
  : > "$data/ca-db/index.txt"
  echo 1000 > "$data/ca-db/serial"
  odd_cert "$data" wronghost otherhost.zirk.test -days 30
  odd_cert "$data" expired localhost -startdate 20200101000000Z -enddate 20200201000000Z
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
    -keyout "$data/selfsigned.key" -out "$data/selfsigned.pem" -days 30 \
    -subj "/O=ZIRK tests/CN=localhost" -addext "subjectAltName=DNS:localhost" 2>/dev/null \
    || die "cannot make the self-signed certificate"

  head -c 131072 /dev/urandom > "$data/www/files/a.bin"
  head -c 1048576 /dev/urandom > "$data/www/files/big.bin"
  a_sha=$(sha256sum "$data/www/files/a.bin" | cut -d' ' -f1)
  chmod -R a+rX "$data/www" "$data"/*.pem "$data"/*.key

  read -r port tls_port good wronghost expired selfsigned oldtls < <(free_ports 7)
  run_user=""
  [ "$(id -u)" -eq 0 ] && run_user='server.username = "nobody"
server.groupname = "nogroup"'
  cat > "$data/lighttpd.conf" <<CONF
server.modules = ("mod_redirect", "mod_openssl")
server.document-root = "$data/www"
server.bind = "127.0.0.1"
server.port = $port
server.pid-file = "$data/lighttpd.pid"
server.errorlog = "$data/error.log"
$run_user
\$SERVER["socket"] == "127.0.0.1:$tls_port" {
  ssl.engine = "enable"
  ssl.pemfile = "$data/server.pem"
  ssl.privkey = "$data/server.key"
}
url.redirect-code = 302
url.redirect = (
  "^/moved\$" => "/files/a.bin",
  "^/perm\$" => "/files/a.bin",
  "^/loop\$" => "/loop",
  "^/to-https\$" => "https://localhost:$tls_port/files/a.bin",
  "^/to-http\$" => "http://127.0.0.1:$port/files/a.bin",
)
\$HTTP["url"] =~ "^/perm\$" {
  url.redirect-code = 301
}
CONF
  chmod 644 "$data/lighttpd.conf"
  touch "$data/error.log"; chmod 666 "$data/error.log"

  setsid "$lighttpd" -D -f "$data/lighttpd.conf" </dev/null >"$data/lighttpd.log" 2>&1 &
  pid=$!
  odd_pids=()
  s_server() {
    local p=$1; shift
    setsid openssl s_server -accept "127.0.0.1:$p" -www -quiet "$@" \
      </dev/null >>"$data/s_server.log" 2>&1 &
    odd_pids+=($!)
  }
  s_server "$good" -cert "$data/server.pem" -key "$data/server.key"
  s_server "$wronghost" -cert "$data/wronghost.pem" -key "$data/wronghost.key"
  s_server "$expired" -cert "$data/expired.pem" -key "$data/expired.key"
  s_server "$selfsigned" -cert "$data/selfsigned.pem" -key "$data/selfsigned.key"
  s_server "$oldtls" -cert "$data/server.pem" -key "$data/server.key" -tls1_1 -cipher 'DEFAULT:@SECLEVEL=0'
  write_env "$env" "DATA_DIR=$data" "PID=$pid"

  ready=1
  for p in "$port" "$tls_port"; do wait_port 127.0.0.1 "$p" "$peer_start_seconds" "$pid" || ready=0; done
  for p in "$good" "$wronghost" "$expired" "$selfsigned" "$oldtls"; do
    [ $ready -eq 1 ] && { wait_port 127.0.0.1 "$p" "$peer_start_seconds" || ready=0; }
  done
  if [ $ready -eq 1 ]; then
    write_env "$env" \
      "PEER=lighttpd" "HOST=127.0.0.1" "PORT=$port" "TLS_PORT=$tls_port" \
      "GOOD_PORT=$good" "WRONGHOST_PORT=$wronghost" "EXPIRED_PORT=$expired" \
      "SELFSIGNED_PORT=$selfsigned" "OLDTLS_PORT=$oldtls" \
      "CA_FILE=$data/ca.pem" "A_SHA256=$a_sha" \
      "PID=$pid" "DATA_DIR=$data" "LOG_FILE=$data/error.log"
    echo "lighttpd ready on 127.0.0.1:$port (https $tls_port)"
    exit 0
  fi
  echo "lighttpd did not start (attempt $attempt); last log lines:" >&2
  tail -n 20 "$data/lighttpd.log" "$data/error.log" "$data/s_server.log" >&2 2>/dev/null || true
  stop_from_env "$env"
done
die "lighttpd did not start"
