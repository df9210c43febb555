#!/usr/bin/env bash
# Starts dovecot as a POP3 server on 127.0.0.1 with two listeners: one that
# offers STLS (certificate of a test CA made here) and one without TLS.
# Users come from a passwd-file; their mail is in maildirs under the data
# folder, delivered by writing files into new/. Plain log-in is allowed on
# both (loopback). The listener without TLS is on 127.0.0.2. Writes ENVFILE:
#   PEER=dovecot HOST PORT (STLS) PLAIN_HOST PLAIN_PORT CLOSED_PORT CA_FILE
#   USER1 PASSWORD1 MAILDIR1 USER2 PASSWORD2 MAILDIR2 USER3 PASSWORD3
#   MAILDIR3 PID DATA_DIR
# usage: start-dovecot.sh ENVFILE
set -euo pipefail
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/proxylib.sh"

env=${1:?usage: start-dovecot.sh ENVFILE}
stop_from_env "$env"

command -v dovecot >/dev/null || die "dovecot is not installed (scripts/install-deps --test)"
[ -x /usr/lib/dovecot/pop3 ] || die "dovecot-pop3d is not installed (scripts/install-deps --test)"

user1=mailuser1
user2=mailuser2
user3=mailuser3
password1="$(random_word)/;x"
password2=$(random_word)
password3=$(random_word)

for attempt in 1 2 3; do
  data=$(make_data_dir dovecot)
  chmod 755 "$data"
  make_certs "$data"
  read -r port plain_port closed_port < <(free_ports 3)
  mkdir -p "$data/run" "$data/mail/$user1" "$data/mail/$user2" "$data/mail/$user3"
  for u in "$user1" "$user2" "$user3"; do
    mkdir -p "$data/mail/$u/Maildir/new" "$data/mail/$u/Maildir/cur" "$data/mail/$u/Maildir/tmp"
  done
  # As root, dovecot wants its own users for the log-in and inner
  # processes, and mail owned by someone else than root.
  if [ "$(id -u)" -eq 0 ]; then
    owner=dovecot; group=dovecot; login_user=dovenull
    uid=$(id -u nobody); gid=$(id -g nobody)
  else
    owner=$(id -un); group=$(id -gn); login_user=$owner
    uid=$(id -u); gid=$(id -g)
  fi
  # passwd-file: user:{PLAIN}password:uid:gid::home (APOP needs the plain form).
  {
    echo "$user1:{PLAIN}$password1:$uid:$gid::$data/mail/$user1"
    echo "$user2:{PLAIN}$password2:$uid:$gid::$data/mail/$user2"
    echo "$user3:{PLAIN}$password3:$uid:$gid::$data/mail/$user3"
  } > "$data/users"
  chmod 644 "$data/users"
  chown -R "$uid:$gid" "$data/mail"
  cat > "$data/dovecot.conf" <<CONF
base_dir = $data/run
state_dir = $data/run
instance_name = zirk-$(basename "$data")
protocols = pop3
listen = 127.0.0.1
log_path = $data/dovecot.log
info_log_path = $data/dovecot.log
ssl = yes
ssl_cert = <$data/server.pem
ssl_key = <$data/server.key
ssl_min_protocol = TLSv1.2
disable_plaintext_auth = no
auth_mechanisms = plain apop
mail_uid = $uid
mail_gid = $gid
mail_location = maildir:~/Maildir
default_internal_user = $owner
default_internal_group = $group
default_login_user = $login_user
first_valid_uid = 1
pop3_uidl_format = %08Xu%08Xv
passdb {
  driver = passwd-file
  args = scheme=PLAIN $data/users
}
userdb {
  driver = passwd-file
  args = $data/users
}
service pop3-login {
  inet_listener pop3 {
    address = 127.0.0.1
    port = $port
  }
  inet_listener pop3s {
    port = 0
  }
  inet_listener pop3plain {
    address = 127.0.0.2
    port = $plain_port
    ssl = no
  }
}
local 127.0.0.2 {
  ssl = no
}
service anvil {
  chroot =
}
service pop3-login {
  chroot =
}
CONF
  setsid dovecot -F -c "$data/dovecot.conf" </dev/null >"$data/launch.log" 2>&1 &
  pid=$!
  write_env "$env" "DATA_DIR=$data" "PID=$pid"
  if wait_port 127.0.0.1 "$port" "$peer_start_seconds" "$pid" && wait_port 127.0.0.2 "$plain_port" "$peer_start_seconds" "$pid"; then
    write_env "$env" \
      "PEER=dovecot" "HOST=127.0.0.1" "PORT=$port" "PLAIN_HOST=127.0.0.2" "PLAIN_PORT=$plain_port" "CLOSED_PORT=$closed_port" \
      "CA_FILE=$data/ca.pem" \
      "USER1=$user1" "PASSWORD1=$password1" "MAILDIR1=$data/mail/$user1/Maildir" \
      "USER2=$user2" "PASSWORD2=$password2" "MAILDIR2=$data/mail/$user2/Maildir" \
      "USER3=$user3" "PASSWORD3=$password3" "MAILDIR3=$data/mail/$user3/Maildir" \
      "PID=$pid" "DATA_DIR=$data"
    echo "dovecot ready on 127.0.0.1:$port (STLS) and 127.0.0.2:$plain_port (no TLS)"
    exit 0
  fi
  echo "dovecot did not start (attempt $attempt); last log lines:" >&2
  tail -n 20 "$data"/*.log >&2 2>/dev/null || true
  stop_from_env "$env"
done
die "dovecot did not start"
