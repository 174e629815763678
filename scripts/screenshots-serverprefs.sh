#!/usr/bin/env bash
# Pictures of the server search dialogs for the documentation: Load Balance Servers with a
# broadcast address, and Preferred Load Balanced Servers by address and by name, taken while a
# script drives "Quorvane /c". Under Xvfb when it is installed (the pictures then show the X
# platform's look), offscreen otherwise. Writes docs/screenshots/serverprefs-*.png.
#
#   QRM_BUILD_DIR=DIR   use the programs built there (default build/, built when missing)
#   QRM_DEMO_DISPLAY=D  take the pictures on that display instead of a private Xvfb
set -euo pipefail
cd "$(dirname "$0")/.."

build=${QRM_BUILD_DIR:-build}
targets=(Quorvane qrm-reg)
if [[ $build == build ]]; then
    cmake --preset default >/dev/null
    cmake --build --preset default --target "${targets[@]}" >/dev/null
fi
bin=$(cd "$build/bin" && pwd)
out=$(pwd)/docs/screenshots
mkdir -p "$out"

work=$(mktemp -d "${TMPDIR:-/tmp}/qrm-shots.XXXXXX")
xvfb=
cleanup() {
    if [[ -n $xvfb ]]; then
        kill "$xvfb" 2>/dev/null || true
        wait "$xvfb" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT

export QRM_REGISTRY=$work/registry.db QRM_DEVICE_ROOT=$work/device XDG_DATA_HOME=$work
export QRM_MESSAGEBOX=stderr

conns='HKLM\Software\Microsoft\WBT\Clients\Registration\QRMLB\Connections'
"$bin/qrm-reg" set "$conns" LocalSubnetBroadcast REG_DWORD 0
"$bin/qrm-reg" set "$conns" UsePreferredServerList REG_DWORD 0
"$bin/qrm-reg" set "$conns" BroadcastAddress REG_SZ 192.168.40.255
"$bin/qrm-reg" set "$conns" PreferredServers REG_MULTI_SZ 192.168.40.12 lb-north.example 10.20.0.5

if [[ -n ${QRM_DEMO_DISPLAY:-} ]]; then
    export DISPLAY=$QRM_DEMO_DISPLAY QT_QPA_PLATFORM=xcb
elif command -v Xvfb >/dev/null; then
    # The server picks a free display and reports it once it accepts connections.
    exec {fd}<> <(:)
    Xvfb -displayfd "$fd" -screen 0 1024x768x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
    xvfb=$!
    read -r -t 20 -u "$fd" number || { echo "shots: Xvfb did not start" >&2; exit 1; }
    export DISPLAY=:$number QT_QPA_PLATFORM=xcb
else
    export QT_QPA_PLATFORM=offscreen
fi
echo "shots: display ${DISPLAY:-none (offscreen)}" >&2

cat >"$work/script" <<SCRIPT
wait Load Balance Servers
expect 1044 checked 1
shot $out/serverprefs-load-balance-servers.png
click 1043
click 1041
wait Preferred Load Balanced Servers
select 1017 lb-north.example
type 1015 10.20.0.6
shot $out/serverprefs-preferred-servers.png
click 1030
type 1037 lb-south.example
shot $out/serverprefs-preferred-servers-by-name.png
click 2
wait Load Balance Servers
click 2
SCRIPT
# The script ends with Cancel (Escape): the program's status for that is 13.
QRM_UI_SCRIPT=$work/script "$bin/Quorvane" /c 2>"$work/quorvane.err" || [[ $? -eq 13 ]] || {
    cat "$work/quorvane.err" >&2
    exit 1
}
ls "$out"/serverprefs-*.png
