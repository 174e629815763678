#!/usr/bin/env bash
# Pictures the Connections window with a few invented connections, one of them running, into
# docs/screenshots/connections.png. Under Xvfb when it is installed, offscreen otherwise.
#
#   QRM_BUILD_DIR=DIR   use the programs built there (default build/, where they are built first)
#   QRM_DEMO_DISPLAY=D  take the picture on that display instead of a private Xvfb
set -euo pipefail
cd "$(dirname "$0")/../.."
. scripts/shots-common.sh
shots_build qrm-connections qrm-reg qrm-standin-manager
shots_start
shots_display

reg() { "$bin/qrm-reg" set "$@" >/dev/null; }
conns='HKLM\Software\Microsoft\WBT\Clients\Registration\QRMLB\Connections'
record() { # NAME PROTOCOL GROUP PUBLISHED PARENT
    local key="$conns\\$1"
    reg "$key" Description REG_SZ "$1"
    for action in Start:s Properties:e Delete:d; do
        reg "$key" "${action%:*}Exe" REG_SZ Quorvane.exe
        reg "$key" "${action%:*}CmdLineArgs" REG_SZ "/${action#*:} $1"
    done
    reg "$key" "Load Balance Group" REG_SZ "$3"
    reg "$key" Protocol REG_DWORD "$2"
    reg "$key" "Published Application" REG_DWORD "$4"
    reg "$key" "Parent Group" REG_SZ "$5"
}
record "Sales Desk" 1 Sales 0 ""
record "Ledger" 2 Ledger 1 Finance
record "Drafting" 4 Engineering 0 ""
record "Night Shift" 1 Operations 0 ""
# A session that runs: the tests' stand-in, under the manager's name and with its start
# switch, is what the window takes for a manager holding that connection.
mkdir -p "$work/programs"
cp "$bin/../tests/qrm-standin-manager" "$work/programs/Quorvane"
QRM_STANDIN_MANAGER_HOLD=60000 "$work/programs/Quorvane" /s "Night Shift" &
shots_track $!
reg "$conns\\Night Shift" SecondPID REG_DWORD $!
record "Old Kiosk" 1 Sales 0 ""
reg "$conns\\Old Kiosk" StartExe REG_SZ other.exe

QRM_SCREENSHOT=$out/connections.png "$bin/qrm-connections"
echo "shots: $out/connections.png" >&2
