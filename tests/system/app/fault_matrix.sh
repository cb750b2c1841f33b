#!/bin/sh
# Runs the fault matrix in a throw-away home and a private D-Bus session without service
# activation, so the keyring that the test starts and stops is the only one, and one that was
# stopped stays gone. As root it also gets a mount namespace of its own, where it mounts small
# file systems over its support folder; they go when it ends.
set -eu
. "$(dirname "$0")/../throwaway_home.sh"
cat >"$home/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=$XDG_RUNTIME_DIR</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF
set -- dbus-run-session --config-file="$home/bus.conf" -- "$@"
if [ "$(id -u)" -eq 0 ] && unshare --mount --propagation private true 2>/dev/null; then
    set -- unshare --mount --propagation private "$@"
fi
status=0
"$@" || status=$?
exit "$status"
