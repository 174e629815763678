#!/usr/bin/env bash
# The demonstration: installs what is missing, builds, starts a simulated load-balance server on
# a loopback address, writes a demo connection into a fresh registry in a temporary folder and
# starts it with "Quorvane /s Demo". When FreeRDP and its shadow server are installed it is a
# real session: an Xvfb display shared by freerdp-shadow-cli on the simulator's address, which
# the simulator names as the best host, and the RDP bridge running xfreerdp against it (on your
# display for a few seconds, or without one on a private Xvfb, printing the window's title and
# FreeRDP's result). Otherwise the stand-in RDP client plays the client. Everything it started is
# stopped again on the way out.
#
# "scripts/demo.sh wizard" creates the connection with the wizard Pellamar instead (driven by a
# script without a display, by you with one) and then starts whatever it created.
#
# "scripts/demo.sh farm" (as root) builds a farm in the network lab: three terminal hosts, each
# an Xvfb shared by freerdp-shadow-cli with qrm-lbagent beside it, two qrm-lbd, and a thin client
# that runs Quorvane /s with the default search and the RDP bridge; it prints where each session
# and each question went while it drains a host, closes one's RDP port, sends forged, replayed and
# flooding datagrams, and kills a server (the whole form of the suite's LabFarm test).
#
#   QRM_BUILD_DIR=DIR   build there instead of build/ (the default preset)
#   QRM_DEMO_SECONDS=N  how long the client stays (default 4 with a display, 1 without)
#   QRM_DEMO_STANDIN=1  the stand-in client even when FreeRDP is installed
#   QRM_DEMO_ADDRESS=A  the simulator's (and the RDP server's) address (default a free-looking
#                       127.x.y.2 of its own); an address another simulator serves is refused
#   QRM_DEMO_DISPLAY=D  the display the programs' windows go to (default $DISPLAY; none: offscreen)
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh

build=${QRM_BUILD_DIR:-build}
mode=${1:-manager}
# Builds the given targets in $build (the default preset for build/).
build_targets() {
    if [[ $build == build ]]; then
        cmake --preset default
        cmake --build --preset default --target "$@"
    else
        cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
        cmake --build "$build" --target "$@"
    fi
}
if [[ $mode == farm ]]; then
    build_targets test_lbd_farm qrm-lbd qrm-lbagent qrm-lbquery Quorvane mstsc
    QRM_FARM_WHOLE=1 QRM_BIN_DIR=$(cd "$build/bin" && pwd) QRM_SOURCE_DIR=$PWD \
        "$build/tests/test_lbd_farm" --gtest_brief=1
    exit $?
fi
targets=(Quorvane qrm-reg qrm-lbsim qrm-standin-client mstsc)
real=0
if [[ $mode != wizard && ${QRM_DEMO_STANDIN:-0} != 1 ]] && command -v xfreerdp >/dev/null &&
    command -v freerdp-shadow-cli >/dev/null && command -v Xvfb >/dev/null; then
    real=1
fi
[[ $mode == wizard ]] && targets+=(Pellamar)
build_targets "${targets[@]}"
bin=$(cd "$build/bin" && pwd)

work=$(mktemp -d "${TMPDIR:-/tmp}/qrm-demo.XXXXXX")
sim_pid=
extra_pids=()
cleanup() {
    for pid in "${extra_pids[@]}" $sim_pid; do
        if kill -0 "$pid" 2>/dev/null; then
            kill "$pid" 2>/dev/null || true
            wait "$pid" 2>/dev/null || true
        fi
    done
    rm -rf "$work"
}
# An Xvfb on a display number it picks itself; sets xvfb_display to ":N".
start_xvfb() {
    Xvfb -displayfd 3 -nolisten tcp -screen 0 "$1" 3>"$work/xvfb.$2" >/dev/null 2>&1 &
    extra_pids+=($!)
    for _ in $(seq 200); do [[ -s $work/xvfb.$2 ]] && break; sleep 0.05; done
    xvfb_display=":$(head -n 1 "$work/xvfb.$2")"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# A fresh registry and device root of our own: nothing of the user's settings is touched.
export QRM_REGISTRY=$work/registry.db QRM_DEVICE_ROOT=$work/device XDG_DATA_HOME=$work
export QRM_STANDIN_LOG=$work/client.log QRM_DEBUG=1

# The simulator on its own loopback address (127.x.y.2, the demo scenario: group Sales), or the
# one asked for.
server=${QRM_DEMO_ADDRESS:-127.$((RANDOM % 200 + 30)).$((RANDOM % 250 + 1)).2}
if ! [[ $server =~ ^[0-9]{1,3}(\.[0-9]{1,3}){3}$ ]]; then
    echo "demo: QRM_DEMO_ADDRESS is not a dotted IPv4 address: $server" >&2
    exit 2
fi
if [[ -n ${QRM_DEMO_DISPLAY+set} ]]; then
    export DISPLAY=$QRM_DEMO_DISPLAY
fi
echo "demo: address $server${QRM_DEMO_ADDRESS:+ (QRM_DEMO_ADDRESS)}, display ${DISPLAY:-none (offscreen)}${QRM_DEMO_DISPLAY+ (QRM_DEMO_DISPLAY)}"
scenario=tests/fixtures/scenarios/demo.json
if ((real)); then
    # The RDP server: FreeRDP's shadow server sharing a display of its own (the root's weave).
    start_xvfb 800x600x24 shared
    shared=$xvfb_display
    # Something to recognise inside the session: a pattern, and a line naming this host.
    DISPLAY=$shared xsetroot -mod 16 16 -fg '#3b6e8f' -bg '#d9e6ef' 2>/dev/null || true
    DISPLAY=$shared xmessage -geometry +40+40 -buttons '' \
        "Demo terminal server $server (the simulator's best host): this is its shared display" \
        >/dev/null 2>&1 &
    extra_pids+=($!)
    mkdir -p "$work/shadow"
    HOME=$work/shadow DISPLAY=$shared freerdp-shadow-cli "/bind-address:$server" /port:3389 -auth \
        >"$work/shadow.log" 2>&1 &
    extra_pids+=($!)
    echo "demo: RDP server freerdp-shadow-cli on $server:3389 sharing display $shared"
    scenario=$work/scenario.json
    printf '{"groups": [{"name": "Sales", "protocols": 7, "best_host": "%s"}]}\n' "$server" \
        >"$scenario"
fi
"$bin/qrm-lbsim" --scenario "$scenario" --bind "$server" \
    --log "$work/server.log" >"$work/server.out" 2>&1 &
sim_pid=$!
for _ in $(seq 100); do
    grep -q '"event":"ready"' "$work/server.out" 2>/dev/null && break
    kill -0 "$sim_pid" 2>/dev/null || { cat "$work/server.out" >&2; exit 1; }
    sleep 0.05
done
grep -q '"event":"ready"' "$work/server.out" || { echo "demo: the simulator did not start" >&2; exit 1; }
echo "demo: load-balance server simulator on $server (UDP 2683)"

# The demo connection, as the wizard writes it, and the search pointing at the simulator.
reg() { "$bin/qrm-reg" set "$@" >/dev/null; }
conns='HKLM\Software\Microsoft\WBT\Clients\Registration\QRMLB\Connections'
reg "$conns" LocalSubnetBroadcast REG_DWORD 0
reg "$conns" UsePreferredServerList REG_DWORD 1
reg "$conns" PreferredServers REG_MULTI_SZ "$server"
if [[ $mode != wizard ]]; then # the wizard writes its own connection below
key="$conns\\Demo"
reg "$key" Description REG_SZ Demo
reg "$key" StartExe REG_SZ Quorvane.exe
reg "$key" StartCmdLineArgs REG_SZ "/s Demo"
reg "$key" PropertiesExe REG_SZ Quorvane.exe
reg "$key" PropertiesCmdLineArgs REG_SZ "/e Demo"
reg "$key" DeleteExe REG_SZ Quorvane.exe
reg "$key" DeleteCmdLineArgs REG_SZ "/d Demo"
reg "$key" "Load Balance Group" REG_SZ Sales
reg "$key" Protocol REG_DWORD 1
reg "$key" "Published Application" REG_DWORD 0
reg "$key" "Parent Group" REG_SZ ""
rdp='HKCU\Software\Microsoft\Terminal Server Client\Demo'
reg "$rdp" ServerName REG_SZ ""
reg "$rdp" "Auto Connect" REG_DWORD 1
reg "$rdp" StartFullScreen REG_DWORD $((real ? 0 : 1))
reg "$rdp" KeyboardHookMode REG_DWORD 0
echo "demo: connection 'Demo' (RDP, group Sales) in $QRM_REGISTRY"
fi

# The stand-in clients under the device's \windows folder (copies: links out of the device root
# are refused).
mkdir -p "$QRM_DEVICE_ROOT/windows"
for client in mstsc.exe wficace.exe xce.exe; do
    cp "$bin/qrm-standin-client" "$QRM_DEVICE_ROOT/windows/$client"
done
((real)) && cp "$bin/mstsc" "$QRM_DEVICE_ROOT/windows/mstsc.exe" # the RDP bridge

# The wizard gathers from the simulator and needs the clients in place to offer their protocols.
description=Demo
if [[ $mode == wizard ]]; then
    if [[ -n ${DISPLAY:-} ]]; then
        echo "demo: Pellamar: create a connection (a group of the simulator, any name)"
        # Its exit status says how it ended (13: cancelled); the record below tells the rest.
        (unset QT_QPA_PLATFORM QRM_MESSAGEBOX; "$bin/Pellamar") || true
    else
        echo "demo: no display: Pellamar creates 'Demo' (RDP, group Sales) by a script, offscreen"
        printf '%s\n' "wait QRM Load Balancing Connection Wizard" "select 1001 Sales" \
            "click 1037" "click 1016" "click 1037" "type 1014 Demo" "click 1037" "click 1037" \
            "click 1037" "click 1037" "click 1037" >"$work/wizard.script"
        QT_QPA_PLATFORM=offscreen QRM_MESSAGEBOX=stderr QRM_UI_SCRIPT=$work/wizard.script \
            "$bin/Pellamar"
    fi
    # The registry was empty: the first connection key is the one the wizard wrote.
    description=$("$bin/qrm-reg" query "$conns" |
        sed -n 's/^HKEY_LOCAL_MACHINE.*\\Connections\\//p' | head -n 1)
    [[ -n $description ]] || { echo "demo: the wizard created no connection" >&2; exit 1; }
    echo "demo: the wizard wrote connection '$description':"
    "$bin/qrm-reg" query "$conns\\$description"
fi

if [[ -n ${DISPLAY:-} ]]; then
    seconds=${QRM_DEMO_SECONDS:-4}
    echo "demo: Quorvane /s $description (the wait dialog, then the client's window for ${seconds} s)"
    unset QT_QPA_PLATFORM QRM_MESSAGEBOX
else
    seconds=${QRM_DEMO_SECONDS:-1}
    echo "demo: no display: Quorvane /s $description runs offscreen, message boxes go to standard error"
    export QT_QPA_PLATFORM=offscreen QRM_MESSAGEBOX=stderr
fi
export QRM_STANDIN_LIFETIME_MS=$((seconds * 1000))
status=0
if ((real)); then
    # FreeRDP needs a display: without one the session runs on a private Xvfb.
    if [[ -z ${DISPLAY:-} ]]; then
        start_xvfb 1024x768x24 client
        export DISPLAY=$xvfb_display QT_QPA_PLATFORM=xcb
        echo "demo: the client runs on a private display $DISPLAY"
    fi
    export HOME=$work/home # FreeRDP remembers the demo server's certificate here
    mkdir -p "$HOME"
    "$bin/Quorvane" /s "$description" 2> >(tee "$work/manager.err" >&2) &
    manager=$!
    title="$server - Terminal Server Client ($description)"
    for _ in $(seq 300); do
        xwininfo -root -tree 2>/dev/null | grep -qF "\"$title\"" && break
        kill -0 "$manager" 2>/dev/null || break
        sleep 0.05
    done
    if xwininfo -root -tree 2>/dev/null | grep -qF "\"$title\""; then
        echo "demo: the client's window is up: \"$title\" (the shared display inside it)"
        sleep "$seconds"
    else
        echo "demo: no window titled \"$title\" appeared"
    fi
    # Ending the bridge ends FreeRDP with it; the manager then ends as after any session.
    for pid in $(pgrep -P "$manager" -x mstsc.exe || true); do kill "$pid" 2>/dev/null || true; done
    wait "$manager" || status=$?
else
    "$bin/Quorvane" /s "$description" 2> >(tee "$work/manager.err" >&2) || status=$?
fi
sleep 0.1 # let tee finish its copy

echo
echo "demo: what the simulator was asked:"
grep '"event":"request"' "$work/server.log" || echo "  (nothing)"
if ((real)); then
    echo "demo: what the RDP bridge and FreeRDP did:"
    grep 'RDP bridge' "$work/manager.err" || echo "  (the bridge did not start)"
else
    echo "demo: what the client read when it started:"
    cat "$QRM_STANDIN_LOG" 2>/dev/null || echo "  (the client did not start)"
fi
echo "demo: SecondPID while the client ran, and after:"
grep 'SetSecondPID' "$work/manager.err" || echo "  (none)"
echo "demo: Quorvane ended with status $status"
