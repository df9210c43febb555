#!/usr/bin/env bash
# The package lists of scripts/install-deps: the start command's list, with
# everything it pulls in on this machine, holds no network server; the test
# command's list holds the start command's and the servers the tests start.
# Run as install_deps_test.sh <source folder>.
set -euo pipefail
top=${1:?source folder}
deps=$top/scripts/install-deps
fail=0
bad() { echo "FAIL: $*"; fail=1; }

mapfile -t run < <("$deps" --list)
mapfile -t test < <("$deps" --test --list)
[ ${#run[@]} -gt 0 ] || { echo "FAIL: install-deps --list names no package"; exit 1; }
test_lines=$(printf '%s\n' "${test[@]}")
for p in "${run[@]}"; do
  grep -qxF -- "$p" <<<"$test_lines" || bad "$p is installed by scripts/run but not by scripts/test"
done

# The packages a list brings, with what they depend on, as far as installed.
closure() {
  apt-cache depends --recurse --installed --no-recommends --no-suggests --no-conflicts --no-breaks \
    --no-replaces --no-enhances "$@" 2>/dev/null | grep -v '^ ' | grep -v '^<' | LC_ALL=C sort -u
}
# Of the given packages, those that start a network server at boot: a
# system unit or init script of a package of a network section, or a
# listening socket unit. The units and scripts of all installed packages
# are found in one search of dpkg's lists rather than package by package.
units=$(dpkg-query -S '/lib/systemd/system/*.service' '/lib/systemd/system/*.socket' \
  '/usr/lib/systemd/system/*.service' '/usr/lib/systemd/system/*.socket' '/etc/init.d/*' 2>/dev/null |
  grep -E ': (/usr)?/lib/systemd/system/[^/]+\.(service|socket)$|: /etc/init\.d/[^/]+$' || true)
servers() {
  declare -A given=() files=()
  local p owners path section f
  for p in "$@"; do given[${p%%:*}]=1; done
  # "pkg[:arch][, pkg...]: path"
  while IFS= read -r line; do
    owners=${line%%: /*}
    path=${line#"$owners: "}
    IFS=', ' read -r -a names <<<"$owners"
    for p in "${names[@]}"; do
      p=${p%%:*}
      [ -n "${given[$p]:-}" ] && files[$p]+="$path "
    done
  done <<<"$units"
  for p in "${!files[@]}"; do
    section=$(dpkg-query -W -f='${Section}' "$p" 2>/dev/null || true)
    case "${section##*/}" in
      net | mail | web | httpd | news) echo "$p"; continue ;;
    esac
    for f in ${files[$p]}; do
      if [[ $f == *.socket ]] && grep -qE '^Listen(Stream|Datagram)=' "$f" 2>/dev/null; then
        echo "$p"
        break
      fi
    done
  done
}

mapfile -t run_all < <(closure "${run[@]}")
mapfile -t run_servers < <(servers "${run_all[@]}")
for p in "${run_servers[@]}"; do
  [ -n "$p" ] && bad "scripts/run installs $p, which starts a server at boot"
done

# The check finds the servers the tests start, wherever they are installed.
mapfile -t test_all < <(closure "${test[@]}")
found=$(servers "${test_all[@]}")
for p in ejabberd prosody dante-server tinyproxy openssh-server dovecot-core lighttpd openbsd-inetd; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || continue
  grep -qxF -- "$p" <<<"$found" || bad "$p, a server the tests start, is not told as one"
done
exit "$fail"
