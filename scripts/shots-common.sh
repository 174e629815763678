# shellcheck shell=bash
# The screenshot scripts' common start, sourced after `cd` to the repository:
#
#   shots_build TARGET...      the programs: QRM_BUILD_DIR (default build/, where the targets
#                              are built first); sets bin and out (docs/screenshots)
#   shots_start                a scratch folder (work) with a registry and device root of its
#                              own, nothing of the user's settings touched, removed at the end
#                              with every process given to shots_track
#   shots_display              QRM_DEMO_DISPLAY, else a private Xvfb on a display it picks
#                              itself, else offscreen; says which
#   shots_simulator SCENARIO   qrm-lbsim on QRM_DEMO_ADDRESS (default a 127.x.y.2 of its own),
#                              once it is ready; sets server
#   shots_track PID            a process to end when the script ends

shots_build() {
    local build=${QRM_BUILD_DIR:-build}
    if [[ $build == build ]]; then
        cmake --preset default >/dev/null
        cmake --build --preset default --target "$@" >/dev/null
    fi
    bin=$(cd "$build/bin" && pwd)
    out=$(pwd)/docs/screenshots
    mkdir -p "$out"
}

shots_pids=()
shots_track() { shots_pids+=("$1"); }

shots_cleanup() {
    local pid
    for pid in "${shots_pids[@]}"; do
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    [[ -n ${work:-} ]] && rm -rf "$work"
}

shots_start() {
    work=$(mktemp -d "${TMPDIR:-/tmp}/qrm-shots.XXXXXX")
    trap shots_cleanup EXIT
    trap 'exit 130' INT TERM
    export QRM_REGISTRY=$work/registry.db QRM_DEVICE_ROOT=$work/device XDG_DATA_HOME=$work
    export QRM_MESSAGEBOX=stderr DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent
    mkdir -p "$QRM_DEVICE_ROOT"
}

shots_display() {
    if [[ -n ${QRM_DEMO_DISPLAY:-} ]]; then
        export DISPLAY=$QRM_DEMO_DISPLAY QT_QPA_PLATFORM=xcb
    elif command -v Xvfb >/dev/null; then
        # The server picks a free display and reports it once it accepts connections.
        local fd number
        exec {fd}<> <(:)
        Xvfb -displayfd "$fd" -screen 0 1024x768x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
        shots_track $!
        read -r -t 20 -u "$fd" number || { echo "shots: Xvfb did not start" >&2; exit 1; }
        exec {fd}<&-
        export DISPLAY=:$number QT_QPA_PLATFORM=xcb
    else
        export QT_QPA_PLATFORM=offscreen
    fi
    echo "shots: display ${DISPLAY:-none (offscreen)}" >&2
}

shots_simulator() {
    server=${QRM_DEMO_ADDRESS:-127.$((RANDOM % 200 + 30)).$((RANDOM % 250 + 1)).2}
    "$bin/qrm-lbsim" --scenario "$1" --bind "$server" >"$work/server.out" 2>&1 &
    shots_track $!
    local _
    for _ in $(seq 200); do
        grep -q '"event":"ready"' "$work/server.out" 2>/dev/null && break
        sleep 0.05
    done
    grep -q '"event":"ready"' "$work/server.out" || {
        echo "shots: the simulator did not start on $server:" >&2
        cat "$work/server.out" >&2
        exit 1
    }
    echo "shots: simulator on $server" >&2
}
