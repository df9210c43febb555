#!/usr/bin/env bash
# Floods from others against the real program: for each kind the scripted
# hostile server (tests/peers/floodserver.py) signs a fresh zirk in (its own
# HOME and XDG_RUNTIME_DIR, offscreen), sends the flood, a version query
# every 2 s and a chat message from a roster contact after it; once all is
# answered it hangs up, and probes on through the program's reconnect (about
# 31 s later) until the reconnected program answered one. A row tells the
# probes answered, the longest answer, the program's peak memory (VmHWM),
# whether the marker is in the history, how long the reconnect took and
# the stanzas handled per second. Where Xvfb and a C compiler are at hand the program runs on an X
# server of its own, and bench/flood_ping.c pings its main window every
# 150 ms as a window manager does: the longest answer during the flood is
# how long the window thread did not answer (FLOOD_X=0: offscreen, no
# such column).
#
#   bench/flood_run.sh [--zirk PATH] [--rate] [KIND[:COUNT] ...]
#
# Without kinds every flood of the table runs at its size; strangermix at
# 20 000 and 40 000 tells whether a stranger costs more the more came
# before (the second should take about twice as long, not more). --rate runs each
# kind given (default: subscriptions chats invitations) at 1 000, 10 000
# and 20 000 stanzas and prints the stanzas handled per second instead.
#
# FLOOD_WM runs a window manager on that X server, say FLOOD_WM="openbox
# --sm-disable" (one that puts each window in a frame of its own): the
# flood starts once it manages the screen.
#
# FLOOD_RECONNECT=0 leaves out the reconnect after the hang-up (about 31 s
# a row less; no reconnect column).
#
# FLOOD_WRAP runs the program under a command, say for instruction counts of
# the window thread per stanza (offscreen, a long limit, and a flood of none
# beside it as the floor):
#   FLOOD_X=0 FLOOD_LIMIT=1200 FLOOD_WRAP="valgrind --tool=callgrind
#     --separate-threads=yes --callgrind-out-file=/tmp/cg.%p" bench/flood_run.sh mixed:2000
# the main thread's file is the one ending in -01.
set -uo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
zirk=${ZIRK_BUILD_DIR:-$top/build}/zirk
rate=0
kinds=()
while [ $# -gt 0 ]; do
  case "$1" in
    --zirk) zirk=$2; shift 2 ;;
    --rate) rate=1; shift ;;
    *) kinds+=("$1"); shift ;;
  esac
done
[ -x "$zirk" ] || { echo "no program at $zirk (build first)" >&2; exit 1; }
server=$top/tests/peers/floodserver.py
limit=${FLOOD_LIMIT:-240}
noreconnect=
[ "${FLOOD_RECONNECT:-1}" = 0 ] && noreconnect=--no-reconnect

# The pinger, built once per run of this script.
usex=0
work=$(mktemp -d /tmp/zirkfloodtools.XXXXXX)
trap 'rm -rf "$work"' EXIT
if [ "${FLOOD_X:-1}" != 0 ] && command -v Xvfb >/dev/null && command -v cc >/dev/null \
   && cc -O2 -o "$work/flood_ping" "$top/bench/flood_ping.c" -lX11 2>"$work/cc.err"; then
  usex=1
fi

# The account store of a fresh home: the account "flood" on the server at
# 127.0.0.1:PORT, logging in by itself; name and password scrambled as the
# program stores them.
write_account() {  # home port
  python3 - "$1" "$2" <<'EOF'
import base64, os, sys
home, port = sys.argv[1], sys.argv[2]
def scramble(text, key, m=40597, a=12345):
    out = bytearray()
    for b in text.encode():
        o = b ^ (key >> 8)
        out.append(o)
        key = ((key + o) * m + a) & 0xFFFF
    return base64.b64encode(bytes(out)).decode()
os.makedirs(os.path.join(home, "ZIRK"), mode=0o700, exist_ok=True)
with open(os.path.join(home, "ZIRK", "accounts.ini"), "w") as f:
    f.write("[default_account_name]\ndefault=flood\n[flood]\nname=flood\n")
    f.write("user/name=%s\nuser/password=%s\nuser/resource=flood\n" % (scramble("flood", 0x5A17), scramble("secret", 0x2C9E)))
    f.write("server/host=localhost\nserver/byip=1\nserver/ip=127.0.0.1\nserver/port=%s\n" % port)
    f.write("server/autologin=1\nserver/savepassword=1\nserver/plaintext=1\n")
    # Reconnects by itself after the server's hang-up.
    f.write("misc/silentstartup=1\nmisc/reconnect=1\n")
EOF
}

# An X server of the run's own: its display in $display, its pid in $x_pid;
# with FLOOD_WM its window manager's pid in $wm_pid.
start_x() {  # root
  display= x_pid= wm_pid=
  Xvfb -displayfd 3 -screen 0 1280x900x24 -nolisten tcp 3>"$1/display" >"$1/xvfb.out" 2>&1 &
  x_pid=$!
  for _ in $(seq 100); do grep -q . "$1/display" 2>/dev/null && break; sleep 0.1; done
  display=:$(head -1 "$1/display" 2>/dev/null)
  [ "$display" != : ] || { kill "$x_pid" 2>/dev/null; x_pid=; display=; return; }
  if [ -n "${FLOOD_WM:-}" ]; then
    DISPLAY=$display ${FLOOD_WM} >"$1/wm.out" 2>&1 &
    wm_pid=$!
    # It manages the screen once it names itself on the root window.
    for _ in $(seq 100); do
      DISPLAY=$display xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
      sleep 0.1
    done
  fi
}

# The longest wait of a ping sent between the flood's start and end, in
# seconds ("-" without pings); a ping never answered counts with its wait
# until the pinger stopped.
window_longest() {  # ping.out from to
  python3 - "$@" <<'EOF'
import sys
path, start, end = sys.argv[1], float(sys.argv[2]), float(sys.argv[3])
stopped, waits = end, []
lines = open(path).read().split("\n")
for line in lines:
    if line.startswith("stopped "):
        stopped = float(line.split()[1])
for line in lines:
    f = line.split()
    if len(f) == 3 and f[0] == "ping" and start <= float(f[1]) <= end:
        waits.append(float(f[2]) if float(f[2]) >= 0 else stopped - float(f[1]))
print("%.2f" % max(waits) if waits else "-")
EOF
}

# One run: prints "probes=... longest=... handled_s=... ... peak_mb=N marker=kept|lost window=S".
run_one() {  # kind count
  local kind=$1 count=$2 root out srv_pid zirk_pid port line peak marker ping_pid= window=- x_pid= wm_pid= display=
  root=$(mktemp -d /tmp/zirkflood.XXXXXX)
  mkdir -p "$root/home" "$root/run" "$root/config" "$root/data"
  chmod 700 "$root/run"
  out=$root/server.out
  # Made here, so that the wait below never looks before the server made it.
  : >"$out"
  python3 "$server" "$kind" "$count" --limit "$limit" $noreconnect >"$out" 2>"$root/server.err" &
  srv_pid=$!
  for _ in $(seq 100); do grep -q '^port ' "$out" && break; sleep 0.1; done
  port=$(awk '/^port /{print $2; exit}' "$out")
  [ -n "$port" ] || { echo "server did not start"; cat "$root/server.err"; kill "$srv_pid"; return 1; }
  write_account "$root/home" "$port"
  # Private chats from a room's occupants need the room joined.
  local join=
  case "$kind" in occupants|nickchanges) join=flood@conference.localhost ;; esac
  local platform=offscreen
  if [ "$usex" = 1 ]; then
    start_x "$root"
    [ -n "$display" ] && platform=xcb
  fi
  env -i PATH="$PATH" HOME="$root/home" XDG_RUNTIME_DIR="$root/run" XDG_CONFIG_HOME="$root/config" \
    XDG_DATA_HOME="$root/data" QT_QPA_PLATFORM=$platform ${display:+DISPLAY=$display} \
    ${FLOOD_WRAP:-} "$zirk" --file --home="$root/home" ${join:+"--join=$join"} flood >"$root/zirk.out" 2>&1 &
  zirk_pid=$!
  if [ -n "$display" ]; then
    DISPLAY=$display "$work/flood_ping" "$zirk_pid" 150 >"$root/ping.out" 2>&1 &
    ping_pid=$!
  fi
  peak=0
  # The server ends by itself (bounded by its limit); the program's peak
  # resident size is read while it runs.
  while kill -0 "$srv_pid" 2>/dev/null; do
    p=$(awk '/^VmHWM:/{print $2}' "/proc/$zirk_pid/status" 2>/dev/null)
    [ -n "$p" ] && [ "$p" -gt "$peak" ] && peak=$p
    sleep 0.5
  done
  wait "$srv_pid"
  p=$(awk '/^VmHWM:/{print $2}' "/proc/$zirk_pid/status" 2>/dev/null)
  [ -n "$p" ] && [ "$p" -gt "$peak" ] && peak=$p
  if [ -n "$ping_pid" ]; then
    kill -TERM "$ping_pid" 2>/dev/null
    wait "$ping_pid" 2>/dev/null
  fi
  # FLOOD_CPU=1: the window thread's CPU time (user+system seconds) over
  # the whole run, read before the end.
  local cpu=
  if [ -n "${FLOOD_CPU:-}" ]; then
    cpu=$(awk -v hz="$(getconf CLK_TCK)" '{sub(/^.*\) /, ""); printf "%.2f+%.2f", $12 / hz, $13 / hz}' \
          "/proc/$zirk_pid/task/$zirk_pid/stat" 2>/dev/null)
  fi
  kill -TERM "$zirk_pid" 2>/dev/null
  # A program under a wrapper may take much longer to end.
  for _ in $(seq $([ -n "${FLOOD_WRAP:-}" ] && echo 1200 || echo 100)); do kill -0 "$zirk_pid" 2>/dev/null || break; sleep 0.1; done
  kill -KILL "$zirk_pid" 2>/dev/null
  wait "$zirk_pid" 2>/dev/null
  # The history day files of the contact (not the unread spool).
  if grep -rqs --include="friend@localhost.xml" "flood marker 7d1c" "$root/home/ZIRK"; then marker=kept; else marker=lost; fi
  [ -n "$wm_pid" ] && { kill "$wm_pid" 2>/dev/null; wait "$wm_pid" 2>/dev/null; }
  [ -n "$x_pid" ] && { kill "$x_pid" 2>/dev/null; wait "$x_pid" 2>/dev/null; }
  line=$(grep '^probes=' "$out" | tail -1)
  if [ -n "$ping_pid" ] && [ -n "$(field from "$line")" ]; then
    if grep -q '^window found' "$root/ping.out"; then
      window=$(window_longest "$root/ping.out" "$(field from "$line")" "$(field to "$line")")
    else
      window="no-window"
    fi
  fi
  echo "$line peak_mb=$((peak / 1024)) marker=$marker window=$window${cpu:+ window_cpu=$cpu}"
  [ -n "${FLOOD_KEEP:-}" ] && echo "kept $root" >&2 || rm -rf "$root"
}

field() { sed -n "s/.*\b$1=\([^ ]*\).*/\1/p" <<<"$2"; }

if [ "$rate" = 1 ]; then
  [ ${#kinds[@]} -gt 0 ] || kinds=(subscriptions chats invitations)
  printf '| flood | 1 k | 10 k | 20 k |\n|---|---|---|---|\n'
  for kind in "${kinds[@]}"; do
    row="| $kind"
    for n in 1000 10000 20000; do
      r=$(run_one "$kind" "$n")
      h=$(field handled_s "$r")
      if [ -n "$h" ] && [ "$h" != "-" ]; then
        row+=" | $(python3 -c "print('%.0f/s' % ($n / max($h, 0.001)))")"
      else
        row+=" | – ($r)"
      fi
    done
    echo "$row |"
  done
  exit 0
fi

[ ${#kinds[@]} -gt 0 ] || kinds=(subscriptions:2000 subscriptions:20000 chats:5000 serviceforms:5000
                                 contactforms:1000 invitations:20000 occupants:5000 inband:20000
                                 httpfiles:20000 authpopups:2000 authpopups:20000 rosterpushes:2000
                                 rosterpushes:20000 directinvites:20000 mixed:20000 strangermix:20000
                                 strangermix:40000 nickchanges:20000
                                 bigbody:15 browse:100000 ownvcard:12)
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"
printf '| flood | handled in | probes answered | longest | window thread longest | peak memory | marker | reconnect |\n|---|---|---|---|---|---|---|---|\n'
for spec in "${kinds[@]}"; do
  kind=${spec%%:*}
  count=${spec#*:}
  [ "$count" = "$spec" ] && count=20000
  r=$(run_one "$kind" "$count")
  longest="$(field longest "$r") s"
  [ "$(field ended "$r")" = client ] && longest+=" (connection ended by the program)"
  window=$(field window "$r")
  case "$window" in -|no-window|"") ;; *) window+=" s" ;; esac
  reconnect=$(field reconnect_s "$r")
  [ -n "$reconnect" ] && [ "$reconnect" != - ] && reconnect+=" s"
  label="$count $kind"
  case "$kind" in
    bigbody) label="$count MiB message body" ;;
    browse) label="$count-service browse answer" ;;
    nickchanges) label="$count nick changes among $((count / 2)) occupants" ;;
    ownvcard) label="own vCard with a $count MiB photo" ;;
  esac
  handled=$(field handled_s "$r")
  [ -n "$handled" ] && [ "$handled" != - ] && handled+=" s"
  echo "| $label | ${handled:--} | $(field probes "$r") | $longest | $window | $(field peak_mb "$r") MB | $(field marker "$r") | ${reconnect:--} |${FLOOD_CPU:+ window thread CPU $(field window_cpu "$r") s |}"
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"
