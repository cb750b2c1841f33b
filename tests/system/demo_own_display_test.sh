#!/usr/bin/env bash
# Runs scripts/demo on "the user's own display": an X server of the test's own whose cookie is
# only in the user's ~/.Xauthority (XAUTHORITY unset), and that announces the user's
# accessibility bus. The demo must reach the display and leave that announcement as it found it.
#   demo_own_display_test.sh ROOT OUT
set -uo pipefail
root="$1" out="$2"
user_home="$(mktemp -d)"
xvfb=""
cleanup() {
    [[ -n "$xvfb" ]] && kill "$xvfb" 2>/dev/null && wait "$xvfb" 2>/dev/null
    rm -rf "$user_home"
}
trap cleanup EXIT
fail() { echo "FAILED: $*"; exit 1; }

# The user's display, open only to the holder of its cookie.
number=90
while [[ -e "/tmp/.X11-unix/X$number" || -e "/tmp/.X$number-lock" ]]; do number=$((number + 1)); done
display=":$number"
xauth -f "$user_home/.Xauthority" add "$display" . "$(mcookie)"
Xvfb "$display" -auth "$user_home/.Xauthority" -noreset -screen 0 1024x768x24 -nolisten tcp \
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

rm -rf "$out"
as_user "$root/scripts/demo" --out "$out"
status=$?
[[ $status -eq 0 ]] || fail "scripts/demo on the user's display ended with exit code $status"
grep -q "your display $display" "$out/account.txt" || fail "the demo did not use the display"

announced="$(as_user xprop -root AT_SPI_BUS 2>/dev/null)"
[[ "$announced" == "AT_SPI_BUS(STRING) = \"$users_bus\"" ]] ||
    fail "the display's accessibility bus changed: $announced"
echo "demo on the user's display passed: cookie handed on, the user's accessibility bus untouched"
