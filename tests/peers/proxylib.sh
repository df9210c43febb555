# Routines of the proxy and polling peers (sourced after lib.sh).

# wait_port HOST PORT SECONDS [PID]: waits until HOST:PORT takes a
# connection; gives up early when PID has ended.
wait_port() {
  python3 - "$@" <<'PYEOF'
import os, socket, sys, time
host, port, limit = sys.argv[1], int(sys.argv[2]), float(sys.argv[3])
pid = sys.argv[4] if len(sys.argv) > 4 else ""
end = time.monotonic() + limit
while time.monotonic() < end:
    if pid and not os.path.isdir("/proc/" + pid):
        sys.exit(1)
    try:
        socket.create_connection((host, port), timeout=1).close()
        sys.exit(0)
    except OSError:
        time.sleep(0.1)
sys.exit(1)
PYEOF
}

# random_secret: a password of letters and digits.
random_secret() { od -An -N12 -tx1 /dev/urandom | tr -d ' \n' | tr '0-5' 'A-F'; }
