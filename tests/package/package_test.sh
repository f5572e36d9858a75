#!/usr/bin/env bash
# Builds the Debian package from an already built tree and checks it:
#   package_test.sh BUILD-DIR VERSION LV2-URI
# Exit 0: all checks passed; 1: some failed (each is listed); 77: dpkg-deb is missing.
set -uo pipefail

build=$1 version=$2 uri=$3

if ! command -v dpkg-deb >/dev/null; then
    echo "dpkg-deb is not installed; skipped"
    exit 77
fi

work=$(mktemp -d /tmp/orbane-package-test-XXXXXX)
trap 'rm -rf "$work"' EXIT
export HOME="$work/home"
mkdir -p "$HOME"

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
check() { local what=$1; shift; "$@" || fail "$what"; }

if ! cpack --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1; then
    cat "$work/cpack.log"
    echo "FAIL: cpack could not build the package"
    exit 1
fi
deb="$work/out/orbane_${version}_amd64.deb"
if [ ! -f "$deb" ]; then
    ls -l "$work/out"
    echo "FAIL: no $deb"
    exit 1
fi

# --- metadata ---------------------------------------------------------------------------
field() { dpkg-deb -f "$deb" "$1"; }
check "Package is orbane" [ "$(field Package)" = orbane ]
check "Version is $version" [ "$(field Version)" = "$version" ]
check "Architecture is amd64" [ "$(field Architecture)" = amd64 ]
check "Section is sound" [ "$(field Section)" = sound ]
check "a Maintainer" [ -n "$(field Maintainer)" ]
check "a long description" [ "$(field Description | wc -l)" -gt 3 ]
depends=$(field Depends)
for lib in libc6 libstdc++6 libsndfile1 libasound2 libcurl4 libfreetype6; do
    check "Depends names $lib (computed from the binaries): $depends" grep -q "\b$lib\b" <<<"$depends"
done

# --- file list: exactly these files, with these permissions -------------------------------
expected="-rwxr-xr-x ./usr/bin/Orbane
-rwxr-xr-x ./usr/bin/orbane-render
-rw-r--r-- ./usr/lib/clap/Orbane.clap
-rw-r--r-- ./usr/lib/lv2/Orbane.lv2/Orbane.so
-rw-r--r-- ./usr/lib/lv2/Orbane.lv2/Orbane.ttl
-rw-r--r-- ./usr/lib/lv2/Orbane.lv2/manifest.ttl
-rw-r--r-- ./usr/lib/lv2/Orbane.lv2/presets.ttl
-rw-r--r-- ./usr/lib/vst3/Orbane.vst3/Contents/x86_64-linux/Orbane.so
-rw-r--r-- ./usr/share/applications/orbane.desktop
-rw-r--r-- ./usr/share/doc/orbane/changelog.gz
-rw-r--r-- ./usr/share/doc/orbane/copyright
-rw-r--r-- ./usr/share/icons/hicolor/128x128/apps/orbane.png
-rw-r--r-- ./usr/share/icons/hicolor/256x256/apps/orbane.png
-rw-r--r-- ./usr/share/icons/hicolor/48x48/apps/orbane.png
-rw-r--r-- ./usr/share/icons/hicolor/scalable/apps/orbane.svg
-rw-r--r-- ./usr/share/man/man1/Orbane.1.gz
-rw-r--r-- ./usr/share/man/man1/orbane-render.1.gz"
actual=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print $1, $6 }' | sort -k2)
if [ "$actual" != "$(sort -k2 <<<"$expected")" ]; then
    fail "file list differs:"
    diff <(sort -k2 <<<"$expected") <(echo "$actual")
fi
check "every entry is owned by root" [ -z "$(dpkg-deb -c "$deb" | awk '$2 != "root/root"')" ]
check "directories are 755" [ -z "$(dpkg-deb -c "$deb" | awk '$1 ~ /^d/ && $1 != "drwxr-xr-x"')" ]

# --- unpacked: the programs run and find their libraries ----------------------------------
root="$work/root"
dpkg-deb -x "$deb" "$root"
for f in usr/bin/Orbane usr/bin/orbane-render usr/lib/clap/Orbane.clap usr/lib/lv2/Orbane.lv2/Orbane.so \
         usr/lib/vst3/Orbane.vst3/Contents/x86_64-linux/Orbane.so; do
    check "$f: every library it needs is installed" [ -z "$(ldd "$root/$f" | grep 'not found')" ]
    check "$f is stripped" [ -z "$(file "$root/$f" | grep 'not stripped')" ]
done

info=$("$root/usr/bin/orbane-render" --info --plugin "$root/usr/lib/clap/Orbane.clap" 2>&1)
check "orbane-render --info runs the installed plug-in: $info" grep -q "^id  *com.quillmoore.orbane$" <<<"$info"
check "orbane-render --info lists 31 parameters" grep -q "^parameters (31)" <<<"$info"
presets=$("$root/usr/bin/orbane-render" --list-presets --plugin "$root/usr/lib/clap/Orbane.clap" 2>&1)
check "orbane-render --list-presets lists 8 presets: $presets" [ "$(wc -l <<<"$presets")" -eq 8 ]

if command -v lv2ls >/dev/null; then
    ls_out=$(LV2_PATH="$root/usr/lib/lv2" lv2ls 2>&1)
    check "lv2ls lists $uri: $ls_out" grep -qx "$uri" <<<"$ls_out"
    lv2_info=$(LV2_PATH="$root/usr/lib/lv2" lv2info "$uri" 2>&1)
    check "lv2info lists the factory presets" grep -q "Full mix – gentle" <<<"$lv2_info"
else
    echo "lv2ls is not installed; LV2 checks skipped"
fi

# The installed app opens its window (ctest runs under xvfb-run) and ends on SIGTERM. Its
# settings file switches the update check off, so it never looks for a newer version.
if [ -n "${DISPLAY:-}" ] && command -v xwininfo >/dev/null; then
    mkdir -p "$HOME/Orbane"
    printf '<?xml version="1.0" encoding="UTF-8"?>\n<PROPERTIES>\n  <VALUE name="checkForUpdates" val="0"/>\n</PROPERTIES>\n' \
        >"$HOME/Orbane/Orbane.settings"
    "$root/usr/bin/Orbane" >"$work/app.log" 2>&1 &
    app=$!
    window=0
    for _ in $(seq 300); do
        kill -0 "$app" 2>/dev/null || break
        if timeout 10 xwininfo -root -tree 2>/dev/null | grep -q '"Orbane"'; then
            window=1
            break
        fi
        sleep 0.1
    done
    check "the installed app opens its window" [ "$window" -eq 1 ]
    kill -TERM "$app" 2>/dev/null
    for _ in $(seq 200); do
        kill -0 "$app" 2>/dev/null || break
        sleep 0.1
    done
    if kill -0 "$app" 2>/dev/null; then
        kill -KILL "$app"
        fail "the installed app did not end on SIGTERM"
    fi
    wait "$app" 2>/dev/null
else
    echo "no X display or no xwininfo; the app's start is not checked"
fi

# --- menu entry, icon, manual pages, licence -----------------------------------------------
desktop="$root/usr/share/applications/orbane.desktop"
if command -v desktop-file-validate >/dev/null; then
    check "the desktop entry is valid" desktop-file-validate "$desktop"
fi
exec_name=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$desktop")
icon_name=$(sed -n 's/^Icon=//p' "$desktop")
check "the desktop entry starts an installed program ($exec_name)" [ -x "$root/usr/bin/$exec_name" ]
check "the desktop entry's icon is installed ($icon_name)" [ -f "$root/usr/share/icons/hicolor/scalable/apps/$icon_name.svg" ]
check "the 256 px icon is a 256x256 PNG" grep -q "PNG image data, 256 x 256" <<<"$(file "$root/usr/share/icons/hicolor/256x256/apps/orbane.png")"

manual=$(zcat "$root/usr/share/man/man1/orbane-render.1.gz")
check "the manual page of orbane-render is made from its --help" grep -q -- '\\-\\-list\\-presets' <<<"$manual"
check "the manual page has a synopsis" grep -q '^\.SH SYNOPSIS' <<<"$manual"
if command -v man >/dev/null; then
    warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$root/usr/share/man/man1/orbane-render.1.gz" 2>&1 >/dev/null)
    check "man renders orbane-render.1 without warnings: $warnings" [ -z "$warnings" ]
fi

if command -v dpkg-parsechangelog >/dev/null; then
    zcat "$root/usr/share/doc/orbane/changelog.gz" >"$work/changelog"
    check "the changelog is a Debian changelog of version $version" \
        [ "$(dpkg-parsechangelog -l "$work/changelog" -S Version 2>&1)" = "$version" ]
fi

copyright="$root/usr/share/doc/orbane/copyright"
check "the copyright file is machine-readable" grep -q "^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" "$copyright"
check "the copyright file states GPL-3.0-or-later" grep -q "^License: GPL-3.0-or-later" "$copyright"

# --- lintian: no errors ---------------------------------------------------------------------
if command -v lintian >/dev/null; then
    lintian_out=$(lintian --fail-on error "$deb" 2>&1)
    lintian_rc=$?
    echo "lintian says:"
    echo "$lintian_out"
    check "lintian reports no errors" [ "$lintian_rc" -eq 0 ]
else
    echo "lintian is not installed; skipped"
fi

if [ "$failures" -gt 0 ]; then
    echo "$failures check(s) failed"
    exit 1
fi
echo "package $deb: all checks passed"
