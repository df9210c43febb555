#!/usr/bin/env bash
# Stops a test server started by a start-*.sh script, by the pid in its env
# file, and removes its data folder.
# usage: stop-peer.sh ENVFILE
set -euo pipefail
. "$(dirname "$0")/lib.sh"
stop_from_env "${1:?usage: stop-peer.sh ENVFILE}"
