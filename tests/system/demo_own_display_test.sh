#!/usr/bin/env bash
# Runs scripts/demo on "the user's own display": an X server of the test's own whose cookie is
# only in the user's ~/.Xauthority (XAUTHORITY unset), and that announces the user's
# accessibility bus. The demo must show there in a window of its nested display, leave the
# display's root window as it found it, and stop everything it started, the nested display too.
#   demo_own_display_test.sh ROOT OUT
set -uo pipefail
root="$1" out="$2"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
user_home="$(mktemp -d)"
xvfb="" watcher=""
cleanup() {
    [[ -n "$watcher" ]] && kill "$watcher" 2>/dev/null && wait "$watcher" 2>/dev/null
    [[ -n "$xvfb" ]] && kill "$xvfb" 2>/dev/null && wait "$xvfb" 2>/dev/null
    rm -rf "$user_home"
}
trap cleanup EXIT
fail() { echo "FAILED: $*"; exit 1; }
# shellcheck source=demo_leftovers.sh
source "$here/demo_leftovers.sh"

# The user's display, open only to the holder of its cookie.
number=90
while [[ -e "/tmp/.X11-unix/X$number" || -e "/tmp/.X$number-lock" ]]; do number=$((number + 1)); done
display=":$number"
xauth -q -f "$user_home/.Xauthority" add "$display" . "$(mcookie)"
Xvfb "$display" -auth "$user_home/.Xauthority" -noreset -screen 0 1280x1024x24 -nolisten tcp \
    </dev/null >"$user_home/xvfb.log" 2>&1 &
xvfb=$!
for _ in $(seq 100); do [[ -S "/tmp/.X11-unix/X$number" ]] && break; sleep 0.1; done
as_user() { env -u XAUTHORITY HOME="$user_home" DISPLAY="$display" "$@"; }
as_user xprop -root >/dev/null || fail "the test's display cannot be reached with the cookie"
env -u XAUTHORITY HOME=/nonexistent DISPLAY="$display" xprop -root >/dev/null 2>&1 &&
    fail "the test's display opens without the cookie"

# The user's own accessibility bus, as the desktop announces it on the display.
users_bus="unix:path=/run/user/users-own-a11y-bus"
as_user xprop -root -f AT_SPI_BUS 8s -set AT_SPI_BUS "$users_bus"
as_user xprop -root >"$user_home/root-before"

# The demo's window on the user's display, seen while the demo runs.
watch_for_window() {
    until as_user xdotool search --onlyvisible --name '^Telvora Connect demo$' >/dev/null 2>&1; do
        sleep 0.5
    done
    touch "$user_home/window-seen"
}
watch_for_window &
watcher=$!

rm -rf "$out"
as_user "$root/scripts/demo" --out "$out"
status=$?
[[ $status -eq 0 ]] || fail "scripts/demo on the user's display ended with exit code $status"
grep -q "the demo shows on your display $display, in a nested window" "$out/account.txt" ||
    fail "the account does not say that the demo showed on the display"
[[ -e "$user_home/window-seen" ]] || fail "no window of the demo appeared on the user's display"

announced="$(as_user xprop -root AT_SPI_BUS 2>/dev/null)"
[[ "$announced" == "AT_SPI_BUS(STRING) = \"$users_bus\"" ]] ||
    fail "the display's accessibility bus changed: $announced"
as_user xprop -root >"$user_home/root-after"
diff -u "$user_home/root-before" "$user_home/root-after" >&2 ||
    fail "the demo changed the properties of the user's display's root window"

demo_left_nothing "$out"
nested="$(sed -n 's/.*in a nested window: private display :\([0-9]*\) .*/\1/p' "$out/account.txt")"
[[ -n "$nested" ]] || fail "the account does not name the nested display"
[[ ! -e "/tmp/.X11-unix/X$nested" && ! -e "/tmp/.X$nested-lock" ]] ||
    fail "the nested display :$nested still listens"
echo "demo on the user's display passed: shown in a nested window, the display left as it was"
