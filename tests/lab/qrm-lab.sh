#!/usr/bin/env bash
# The network lab by hand (the same layout as tests/lab/lab.h); needs root.
#   qrm-lab.sh up [N]   a lab of N hosts (default 2) h1..hN at 198.18.0.1.. on one bridge; it
#                       stays until this command ends (Ctrl-C), then everything it made goes
#   qrm-lab.sh list     the labs of live and dead runs: namespaces and state folders
#   qrm-lab.sh sweep    removes what runs that ended without their clean-up left behind
# Enter a host of a lab that is up with: ip netns exec <prefix>-h1 bash
set -euo pipefail

state_root=/run/qrm-lab
netns_root=/run/netns

# Ends every process in the run's namespaces, deletes them and the run's state.
clean_run() {
    local run=$1 ns
    for ns in $(ls "$netns_root" 2>/dev/null | grep "^$run-" || true); do
        ip netns pids "$ns" 2>/dev/null | xargs -r kill -KILL 2>/dev/null || true
    done
    for ns in $(ls "$netns_root" 2>/dev/null | grep "^$run-" || true); do
        for _ in $(seq 50); do
            [[ -z $(ip netns pids "$ns" 2>/dev/null) ]] && break
            sleep 0.02
        done
        ip netns del "$ns" 2>/dev/null || true
    done
    rm -rf "${state_root:?}/$run"
}

sweep() {
    local lock run swept=0
    mkdir -p "$state_root"
    for lock in "$state_root"/ql??????.lock; do
        [[ -e $lock ]] || continue
        run=$(basename "$lock" .lock)
        # A live run holds its lock; one we can take belongs to a run that ended.
        if flock -n "$lock" true; then
            clean_run "$run"
            rm -f "$lock"
            swept=$((swept + 1))
        fi
    done
    for run in $(ls "$netns_root" 2>/dev/null | grep -oE '^ql[0-9a-f]{6}-' | sort -u | tr -d -); do
        if [[ ! -e $state_root/$run.lock ]]; then
            clean_run "$run"
            swept=$((swept + 1))
        fi
    done
    echo "qrm-lab: swept $swept run(s)"
}

list() {
    local run
    for run in $( (ls "$netns_root" 2>/dev/null | grep -oE '^ql[0-9a-f]{6}' || true; \
                   ls "$state_root" 2>/dev/null | grep -oE '^ql[0-9a-f]{6}' || true) | sort -u); do
        if [[ -e $state_root/$run.lock ]] && ! flock -n "$state_root/$run.lock" true; then
            echo "$run live: $(ls "$netns_root" | grep "^$run-" | tr '\n' ' ')"
        else
            echo "$run dead: $(ls "$netns_root" 2>/dev/null | grep "^$run-" | tr '\n' ' ')"
        fi
    done
}

up() {
    local n=${1:-2} run lock i
    [[ $n =~ ^[0-9]+$ && $n -ge 1 && $n -le 200 ]] || { echo "qrm-lab: up takes 1 to 200 hosts" >&2; exit 2; }
    sweep >/dev/null
    mkdir -p "$state_root"
    run=ql$(od -An -N3 -tx1 /dev/urandom | tr -d ' \n')
    lock=$state_root/$run.lock
    exec 9>"$state_root/.$run.$$"
    flock 9
    mv "$state_root/.$run.$$" "$lock"
    local sleeper=
    trap 'kill $sleeper 2>/dev/null; clean_run "$run"; rm -f "$lock"' EXIT
    trap 'exit 130' INT TERM
    mkdir -p "$state_root/$run"
    ip netns add "$run-hub"
    ip -n "$run-hub" -batch - <<<$'link set lo up\nlink add br0 type bridge\nlink set br0 up'
    for i in $(seq "$n"); do
        ip netns add "$run-h$i"
        ip -n "$run-hub" link add "p$i" type veth peer name eth0 netns "$run-h$i"
        ip -n "$run-hub" link set "p$i" master br0 up
        ip -n "$run-h$i" -batch - <<EOF
link set lo up
link set eth0 address $(printf '02:51:00:00:%02x:%02x' $((i >> 8)) $((i & 255)))
link set eth0 up
addr add 198.18.0.$i/24 broadcast + dev eth0
EOF
        echo "h$i 198.18.0.$i: ip netns exec $run-h$i COMMAND"
    done
    echo "qrm-lab: $run is up; Ctrl-C removes it"
    # The wait must not hold the lock: it is this shell's alone, so a killed shell frees it.
    while :; do
        sleep 3600 9>&- &
        sleeper=$!
        wait "$sleeper" || true
    done
}

case ${1:-} in
up) shift; up "$@" ;;
list) list ;;
sweep) sweep ;;
*) sed -n '2,8p' "$0" >&2; exit 2 ;;
esac
