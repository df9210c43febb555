#!/usr/bin/env bash
# Stops the SOCKS servers of start-dante.sh and removes their system user.
# usage: stop-dante.sh ENVFILE
set -euo pipefail
. "$(dirname "$0")/lib.sh"

env=${1:?usage: stop-dante.sh ENVFILE}
user=$(env_value "$env" SOCKS_USER || true)
stop_from_env "$env"
# Only a user this script's partner made.
if [[ "$user" =~ ^zirks[0-9a-f]{8}$ ]] && id "$user" >/dev/null 2>&1; then
  as_root userdel "$user" 2>/dev/null || true
fi
