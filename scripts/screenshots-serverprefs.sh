#!/usr/bin/env bash
# Pictures of the server search dialogs for the documentation: Load Balance Servers with a
# broadcast address, and Preferred Load Balanced Servers by address and by name, taken while a
# script drives "Quorvane /c". Under Xvfb when it is installed (the pictures then show the X
# platform's look), offscreen otherwise. Writes docs/screenshots/serverprefs-*.png.
#
#   QRM_BUILD_DIR=DIR   use the programs built there (default build/, where they are built first)
#   QRM_DEMO_DISPLAY=D  take the pictures on that display instead of a private Xvfb
set -euo pipefail
cd "$(dirname "$0")/.."

. scripts/shots-common.sh
shots_build Quorvane qrm-reg
shots_start

conns='HKLM\Software\Microsoft\WBT\Clients\Registration\QRMLB\Connections'
"$bin/qrm-reg" set "$conns" LocalSubnetBroadcast REG_DWORD 0
"$bin/qrm-reg" set "$conns" UsePreferredServerList REG_DWORD 0
"$bin/qrm-reg" set "$conns" BroadcastAddress REG_SZ 192.168.40.255
"$bin/qrm-reg" set "$conns" PreferredServers REG_MULTI_SZ 192.168.40.12 lb-north.example 10.20.0.5

shots_display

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
