#!/usr/bin/env bash
# Pictures of every page of the connection properties sheets (RDP, ICA, X) for
# docs/screenshots/: a simulated load-balance server, a fresh registry with one connection of
# each protocol, and "Quorvane /e" driven page by page by an automation script under a private
# Xvfb (offscreen when Xvfb is missing). Nothing of the user's settings is touched.
#
#   QRM_BUILD_DIR=DIR   use the programs built there (default build/, where they are built first)
#   QRM_DEMO_ADDRESS=A  the simulator's address (default a 127.x.y.2 of its own)
#   QRM_DEMO_DISPLAY=D  take the pictures on that display instead of a private Xvfb
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/shots-common.sh
shots_build Quorvane qrm-reg qrm-lbsim
shots_start
shots_display
cat >"$work/scenario.json" <<'JSON'
{"server_version": 4, "groups": [
  {"name": "Sales", "protocols": 7, "best_host": "192.0.2.10",
   "apps": [{"name": "Calculator", "program": "calc.exe", "working_directory": "\\apps",
             "best_host": "192.0.2.11"}]},
  {"name": "Ledger", "protocols": 7, "program": "ledger.exe", "working_directory": "\\ledger",
   "best_host": "192.0.2.20"}]}
JSON
shots_simulator "$work/scenario.json"

reg() { "$bin/qrm-reg" set "$@" >/dev/null; }
conns='HKLM\Software\Microsoft\WBT\Clients\Registration\QRMLB\Connections'
reg "$conns" LocalSubnetBroadcast REG_DWORD 0
reg "$conns" UsePreferredServerList REG_DWORD 1
reg "$conns" PreferredServers REG_MULTI_SZ "$server"
reg 'HKLM\Hardware\QRM' FrameBufferSize REG_SZ 8MB
for c in "Sales Desk:1" "Print Room:2" "Drafting:4"; do
    name=${c%:*}
    reg "$conns\\$name" Description REG_SZ "$name"
    reg "$conns\\$name" Protocol REG_DWORD "${c#*:}"
    reg "$conns\\$name" "Load Balance Group" REG_SZ Sales
done
rdp='HKCU\Software\Microsoft\Terminal Server Client\Sales Desk'
reg "$rdp" AutoLogon REG_DWORD 1
reg "$rdp" UserName REG_SZ alice
reg "$rdp" Domain REG_SZ LEDGERS
reg "$conns\\Print Room" ClientAudio REG_SZ On
reg "$conns\\Print Room" AudioBandwidthLimit REG_SZ 1
reg "$conns\\Print Room" InitialProgram REG_SZ report.exe
reg "$conns\\Drafting" "X Color Depth" REG_DWORD 16

# shoot DESCRIPTION TITLE PREFIX PAGE...: one picture a page, the page's name in the file name.
shoot() {
    local description=$1 title=$2 prefix=$3
    shift 3
    local script=$work/$prefix.txt i=0
    echo "wait $title" >"$script"
    for page in "$@"; do
        printf 'tab %d\n' "$i" >>"$script"
        # A control that only this page shows: the picture is of the page its name says.
        case $page in
            description) echo "expect 1011 visible 1" ;;
            groups) echo "expect 1048 visible 1" ;;
            speed) echo "expect 1036 visible 1" ;;
            autologon) echo "expect 1042 visible 1" ;;
            network) printf 'expect 1006 visible 1\nexpect 1029 visible 0\n' ;;
            window-colors) echo "expect 1010 visible 1" ;;
            performance) echo "expect 1015 visible 1" ;;
            application) echo "expect 1029 visible 1" ;;
            color-depth) echo "expect 1012 visible 1" ;;
            *) echo "shots: no check for the page $page" >&2; exit 1 ;;
        esac >>"$script"
        printf 'shot %s/editor-%s-%d-%s.png\n' "$out" "$prefix" "$i" "$page" >>"$script"
        i=$((i + 1))
    done
    echo "click 2" >>"$script"
    # The script ends with Cancel: the manager's status for a sheet closed unsaved is 13.
    QRM_UI_SCRIPT=$script "$bin/Quorvane" /e "$description" || [[ $? -eq 13 ]]
}

rm -f "$out"/editor-*.png
shoot "Sales Desk" "Load Balanced RDP Connection Properties" rdp \
    description groups speed autologon application
shoot "Print Room" "Load Balanced ICA Connection Properties" ica \
    description groups network window-colors performance application
shoot "Drafting" "Load Balanced X Connection Properties" x description groups color-depth
ls "$out"/editor-*.png
