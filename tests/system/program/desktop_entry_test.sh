#!/usr/bin/env bash
# Installs the program under prefixes with a space, a "$" and a "%" in them. GLib's own launcher
# (gio launch) must start the installed program from the menu entry; a "%" must be doubled, as
# the Desktop Entry rules ask (GLib looks a program up before it expands "%%", so it cannot
# launch one whose path holds a "%" at all).
#   desktop_entry_test.sh BUILD
set -euo pipefail
build="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
fail() { echo "FAILED: $*"; exit 1; }

install_under() { # prefix: installs there and prints the entry's Exec value
    cmake --install "$build" --component program --prefix "$1" >"$work/install.log" 2>&1 ||
        { cat "$work/install.log"; fail "cmake --install --prefix $1"; }
    local entry="$1/share/applications/telvora.desktop"
    [[ -f "$entry" ]] || fail "no entry at $entry"
    sed -n 's/^Exec=//p' "$entry"
}

# A space and a "$": launched as the desktop launches it.
prefix="$work/Telvora apps/\$HOME"
exec_value="$(install_under "$prefix")"
echo "Exec=$exec_value"
[[ "$exec_value" == "\"$work/Telvora apps/\\\\\$HOME/bin/telvora\"" ]] ||
    fail "Exec is $exec_value"
# The installed program gives way to a stand-in that writes down the path it was started as.
program="$prefix/bin/telvora"
[[ -x "$program" ]] || fail "no program at $program"
cat >"$program" <<STANDIN
#!/bin/sh
printf '%s\n' "\$0" >"$work/launched"
STANDIN
chmod +x "$program"
env -u DBUS_SESSION_BUS_ADDRESS HOME="$work" gio launch "$prefix/share/applications/telvora.desktop" ||
    fail "gio launch"
for _ in $(seq 50); do [[ -s "$work/launched" ]] && break; sleep 0.1; done
[[ -s "$work/launched" ]] || fail "nothing ran"
launched="$(cat "$work/launched")"
[[ "$launched" == "$program" ]] || fail "ran \"$launched\", expected \"$program\""
echo "gio launched $program"

# A "%": doubled, so that it is no field code.
exec_value="$(install_under "$work/100% sure")"
echo "Exec=$exec_value"
[[ "$exec_value" == "\"$work/100%% sure/bin/telvora\"" ]] || fail "Exec is $exec_value"
