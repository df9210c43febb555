#!/usr/bin/env bash
# Starts a SOCKS server that takes SOCKS 4, 4A and 5 requests (the dynamic
# forwarding of an OpenSSH client) on 127.0.0.1, through an OpenSSH server
# of its own on another loopback port (a key made here, forwarding to
# loopback addresses only). Writes ENVFILE:
#   PEER=sshsocks HOST PORT (the SOCKS port) PID (the server)
#   LAUNCHER_PID (the client) DATA_DIR
# usage: start-sshsocks.sh ENVFILE
set -euo pipefail
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/proxylib.sh"

env=${1:?usage: start-sshsocks.sh ENVFILE}
stop_from_env "$env"

[ -x /usr/sbin/sshd ] && command -v ssh >/dev/null \
  || die "openssh-server is not installed (scripts/install-deps --test)"
[ "$(id -u)" -eq 0 ] || sudo -n true 2>/dev/null \
  || die "the SSH server needs root: run the tests as root or with password-less sudo"

for attempt in 1 2 3; do
  data=$(make_data_dir sshsocks)
  chmod 700 "$data"
  read -r ssh_port socks_port < <(free_ports 2)
  ssh-keygen -q -t ed25519 -N '' -f "$data/host_key" >/dev/null
  ssh-keygen -q -t ed25519 -N '' -f "$data/client_key" >/dev/null
  {
    printf 'restrict,port-forwarding,permitopen="127.0.0.1:*",permitopen="localhost:*" '
    cat "$data/client_key.pub"
  } > "$data/authorized_keys"
  cat > "$data/sshd_config" <<CONF
ListenAddress 127.0.0.1
Port $ssh_port
HostKey $data/host_key
PidFile $data/sshd.pid
AuthorizedKeysFile $data/authorized_keys
AuthenticationMethods publickey
PasswordAuthentication no
KbdInteractiveAuthentication no
UsePAM no
PermitRootLogin prohibit-password
AllowUsers root
StrictModes no
AllowTcpForwarding local
PermitOpen 127.0.0.1:* localhost:*
X11Forwarding no
PermitTTY no
CONF
  as_root mkdir -p /run/sshd
  "${root_prefix[@]}" setsid /usr/sbin/sshd -D -e -f "$data/sshd_config" \
    </dev/null >"$data/sshd.log" 2>&1 &
  server_pid=$!
  write_env "$env" "DATA_DIR=$data" "PID=$server_pid"
  if ! wait_port 127.0.0.1 "$ssh_port" "$peer_start_seconds" "$server_pid"; then
    echo "sshd did not start (attempt $attempt):" >&2
    tail -n 20 "$data/sshd.log" >&2 || true
    stop_from_env "$env"
    continue
  fi

  "${root_prefix[@]}" setsid ssh -N -D "127.0.0.1:$socks_port" -p "$ssh_port" \
    -i "$data/client_key" -o IdentitiesOnly=yes -o BatchMode=yes \
    -o StrictHostKeyChecking=no -o "UserKnownHostsFile=$data/known_hosts" \
    -o ExitOnForwardFailure=yes -o ServerAliveInterval=30 \
    root@127.0.0.1 </dev/null >"$data/ssh.log" 2>&1 &
  client_pid=$!
  write_env "$env" "DATA_DIR=$data" "PID=$server_pid" "LAUNCHER_PID=$client_pid"

  if wait_port 127.0.0.1 "$socks_port" "$peer_start_seconds" "$client_pid"; then
    write_env "$env" \
      "PEER=sshsocks" "HOST=127.0.0.1" "PORT=$socks_port" \
      "PID=$server_pid" "LAUNCHER_PID=$client_pid" "DATA_DIR=$data" \
      "LOG_FILE=$data/sshd.log"
    echo "SOCKS (ssh) ready on 127.0.0.1:$socks_port"
    exit 0
  fi
  echo "the SOCKS client did not start (attempt $attempt):" >&2
  tail -n 20 "$data/ssh.log" "$data/sshd.log" >&2 || true
  stop_from_env "$env"
done
die "the ssh SOCKS server did not start"
