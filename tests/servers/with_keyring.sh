#!/usr/bin/env bash
# Runs a command against a private Secret Service: a new D-Bus session bus
# with a gnome-keyring whose login keyring has an empty password, both in a
# throw-away home that is removed afterwards.
#
#   tests/servers/with_keyring.sh COMMAND [ARGS...]
set -euo pipefail

if [[ -z "${VELMORA_KEYRING_INNER:-}" ]]; then
  scratch=$(mktemp -d "${TMPDIR:-/tmp}/velmora-keyring.XXXXXX")
  trap 'rm -rf "$scratch"' EXIT
  mkdir -m 0700 "$scratch/runtime"
  # Not exec: the trap must remove the scratch folder afterwards.
  env HOME="$scratch/home" XDG_DATA_HOME="$scratch/data" XDG_CONFIG_HOME="$scratch/config" \
      XDG_RUNTIME_DIR="$scratch/runtime" VELMORA_KEYRING_INNER=1 \
      dbus-run-session -- "$0" "$@"
  exit $?
fi

mkdir -p "$HOME" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME"
# --unlock reads the password of the login keyring, one line on stdin: an
# empty line creates (or opens) it with an empty password.
eval "$(printf '\n' | gnome-keyring-daemon --unlock --components=secrets)"
export GNOME_KEYRING_CONTROL
# The daemon registers on the bus shortly after it forks.
for _ in $(seq 1 50); do
  if dbus-send --session --print-reply --dest=org.freedesktop.DBus / \
       org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q 'boolean true'; then
    break
  fi
  sleep 0.1
done
"$@"
