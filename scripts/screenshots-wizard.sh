#!/usr/bin/env bash
# Pictures of the wizard for the documentation: the gathering dialog, every page and the two
# small dialogs, taken while a script drives Pellamar against the simulator (scenario
# tests/fixtures/scenarios/wizard.json) with the stand-in clients. Under Xvfb when it is
# installed (the pictures then show the X platform's look), offscreen otherwise. Writes
# docs/screenshots/wizard-*.png.
#
#   QRM_BUILD_DIR=DIR   use the programs built there (default build/, where they are built first)
#   QRM_DEMO_ADDRESS=A  the simulator's address (default a 127.x.y.2 of its own)
#   QRM_DEMO_DISPLAY=D  take the pictures on that display instead of a private Xvfb
set -euo pipefail
cd "$(dirname "$0")/.."

. scripts/shots-common.sh
shots_build Pellamar qrm-reg qrm-lbsim qrm-standin-client
shots_start

# The simulator answers after a pause, so the gathering dialog can be pictured while it waits.
python3 - "$work/scenario.json" <<'PY'
import json, sys
scenario = json.load(open("tests/fixtures/scenarios/wizard.json"))
scenario["delay_ms"] = 400
json.dump(scenario, open(sys.argv[1], "w"))
PY
shots_simulator "$work/scenario.json"

conns='HKLM\Software\Microsoft\WBT\Clients\Registration\QRMLB\Connections'
"$bin/qrm-reg" set "$conns" LocalSubnetBroadcast REG_DWORD 0
"$bin/qrm-reg" set "$conns" UsePreferredServerList REG_DWORD 1
"$bin/qrm-reg" set "$conns" PreferredServers REG_MULTI_SZ "$server"
"$bin/qrm-reg" set 'HKLM\Hardware\QRM' FrameBufferSize REG_SZ 8MB
mkdir -p "$QRM_DEVICE_ROOT/windows"
for client in mstsc.exe wficace.exe xce.exe; do
    cp "$bin/qrm-standin-client" "$QRM_DEVICE_ROOT/windows/$client"
done

shots_display

long=$(printf 'p%.0s' $(seq 257))
cat >"$work/script" <<SCRIPT
wait Please Wait...
expect 1024 visible 1
shot $out/wizard-gathering.png
wait QRM Load Balancing Connection Wizard
expect 1039 visible 1
shot $out/wizard-00-group.png
select 1001 Sales
click 1037
expect 1016 visible 1
expect 1014 visible 0
shot $out/wizard-01-protocol.png
click 1037
click 1037
wait No Value Provided
shot $out/wizard-no-description.png
click 1
wait QRM Load Balancing Connection Wizard
type 1014 Front Desk
expect 1014 visible 1
expect 1015 visible 0
shot $out/wizard-02-description.png
click 1037
expect 1010 visible 1
expect 1008 visible 0
shot $out/wizard-03-speed.png
click 1037
click 1042
type 1043 alice
type 1045 OFFICE
expect 1042 visible 1
shot $out/wizard-04-autologon.png
click 1037
expect 1027 visible 1
expect 1026 visible 0
shot $out/wizard-08-application.png
click 1012
type 1001 $long
click 1037
wait Application Name Length Exceeds Limit
shot $out/wizard-app-name-too-long.png
click 1
wait QRM Load Balancing Connection Wizard
click 1011
click 1037
expect 1032 visible 1
shot $out/wizard-10-finish.png
click 1038
click 1038
click 1038
click 1038
click 1038
click 1017
click 1037
click 1037
expect 1006 visible 1
shot $out/wizard-05-connection-type.png
click 1037
expect 1008 visible 1
shot $out/wizard-06-colors.png
click 1037
click 1013
expect 1015 visible 1
shot $out/wizard-07-performance.png
click 1038
click 1038
click 1038
click 1038
click 1038
select 1001 Drafting
click 1037
click 1037
click 1037
click 1037
click 1037
expect 1026 visible 1
shot $out/wizard-08-application-note.png
click 1038
click 1038
click 1038
click 1038
click 1038
expect 1039 visible 1
select 1001 Studio
click 1037
expect 1031 visible 1
shot $out/wizard-01-protocol-single.png
click 1037
click 1037
expect 1033 visible 1
shot $out/wizard-09-palette.png
key 1033 Escape
SCRIPT
# The script ends with Cancel (Escape): the program's status for that is 13.
QRM_UI_SCRIPT=$work/script "$bin/Pellamar" 2>"$work/wizard.err" || [[ $? -eq 13 ]] || {
    cat "$work/wizard.err" >&2
    exit 1
}
ls "$out"/wizard-*.png
