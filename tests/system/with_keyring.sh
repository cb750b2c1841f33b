#!/bin/sh
# Runs a command inside a private D-Bus session with a GNOME keyring of its own, created and
# unlocked for the run in a throw-away home, so the user's real keyring is never touched.
set -eu
. "$(dirname "$0")/throwaway_home.sh"
exec dbus-run-session -- sh -c '
    printf "%s" "telvora-test" |
        gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null 2>&1 &
    keyring=$!
    tries=0
    until dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
            org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null |
            grep -q "boolean true"; do
        tries=$((tries + 1))
        if [ "$tries" -gt 100 ]; then echo "the keyring did not start" >&2; exit 1; fi
        sleep 0.05
    done
    status=0
    "$@" || status=$?
    kill "$keyring" 2>/dev/null || true
    exit "$status"
' sh "$@"
