#!/usr/bin/env bash
# Prosody with the quarantine module (prosody-modules/mod_antispam.lua) over
# a copy of the test mails in tests/plugins/antispam/quarantine.
# usage: start-prosody-antispam.sh ENVFILE
PROSODY_EXTRA_CONFIG="$(cd "$(dirname "$0")" && pwd)/prosody-antispam.cfg.lua.in" \
  exec "$(dirname "$0")/start-prosody.sh" "$@"
