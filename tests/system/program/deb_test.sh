#!/bin/sh
# Builds the Debian package from the build tree, shows its layout and checks it: the program with
# its data folder in an FHS place, the command, the desktop entry and icons, the AppStream metadata
# and the manual page, each valid, and nothing lintian warns about.
# Usage: deb_test.sh <build directory>
set -eu
build="$1"
out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT

cpack --config "$build/CPackConfig.cmake" -B "$out" >"$out/cpack.log" 2>&1 ||
    { cat "$out/cpack.log"; exit 1; }
deb="$(ls "$out"/telvora_*.deb)"
dpkg-deb --contents "$deb" | tee "$out/contents"

missing=0
for path in ./usr/bin/telvora ./usr/lib/telvora/telvora ./usr/lib/telvora/data/app.so \
    ./usr/lib/telvora/data/assets/tray_icon.ico ./usr/lib/telvora/data/assets/logo_mark.png \
    ./usr/share/applications/telvora.desktop ./usr/share/icons/hicolor/48x48/apps/telvora.png \
    ./usr/share/icons/hicolor/scalable/apps/telvora.svg ./usr/share/doc/telvora/copyright \
    ./usr/share/metainfo/io.telvora.desktop.metainfo.xml ./usr/share/man/man1/telvora.1.gz; do
    if ! awk '{print $6}' "$out/contents" | grep -qx "$path"; then
        echo "missing from the package: $path"
        missing=1
    fi
done
grep -q '\./usr/bin/telvora -> \.\./lib/telvora/telvora$' "$out/contents" ||
    { echo "usr/bin/telvora does not lead to the program"; missing=1; }
dpkg-deb --field "$deb" Depends | grep -q 'libqt6widgets6' ||
    { echo "the Debian runtime dependencies are missing"; missing=1; }

# What the package ships passes the desktop's own checks: the menu entry and the AppStream
# metadata (without the network, so the screenshot's address is not fetched); lintian reads the
# manual page.
dpkg-deb -x "$deb" "$out/root"
desktop-file-validate "$out/root/usr/share/applications/telvora.desktop" ||
    { echo "the menu entry does not validate"; missing=1; }
appstreamcli validate --no-net --pedantic \
    "$out/root/usr/share/metainfo/io.telvora.desktop.metainfo.xml" ||
    { echo "the AppStream metadata does not validate"; missing=1; }

lintian --tag-display-limit 0 "$deb" 2>&1 | grep -v 'root privileges' | tee "$out/lintian" || true
if grep -q '^[EW]:' "$out/lintian"; then
    echo "lintian reports errors or warnings"
    missing=1
fi
exit "$missing"
