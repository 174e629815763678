#!/usr/bin/env bash
# Installs the Debian packages the project needs, only those missing; safe to run again.
set -euo pipefail

packages=(
    build-essential cmake ninja-build pkg-config clang libclang-rt-14-dev
    qt6-base-dev libsqlite3-dev sqlite3 libxcb1-dev libxcb-ewmh-dev libxcb-icccm4-dev
    libgtest-dev libgmock-dev libbenchmark-dev nlohmann-json3-dev libcli11-dev
    xvfb xauth x11-utils fonts-dejavu-core fontconfig libfontconfig-dev python3
    # kills a program at its Nth file write (the crash-safety tests)
    strace
    qt6-svg-dev scdoc man-db dpkg-dev fakeroot lintian desktop-file-utils
    # real clients for the bridges, and the RDP server their tests talk to; the libraries of
    # the display manager that build-deps/xdm holds (below)
    freerdp2-x11 freerdp2-shadow-x11 xserver-xephyr xnest
    libxaw7 libxmu6 libxpm4 libxt6 libxinerama1 libxft2 libxdmcp6 cpp x11-xserver-utils
    # the network lab: namespaces and bridges, drops and partitions, links with delay and loss
    iproute2 nftables vde2 procps util-linux
    # the farm side (qrm-lbd, qrm-lbagent): configuration, report MACs, metrics
    libtomlplusplus-dev libsodium-dev prometheus-cpp-dev
    # without it Qt's CMake files report "Could NOT find XKB" at every configure
    libxkbcommon-dev
)

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done

if ((${#missing[@]})); then
    echo "setup: installing ${missing[*]}"
    sudo_cmd=()
    if [[ $(id -u) -ne 0 ]]; then sudo_cmd=(sudo); fi
    "${sudo_cmd[@]}" apt-get update -q
    DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -q -o DPkg::Lock::Timeout=600 "${missing[@]}"
else
    echo "setup: all packages present"
fi

# The X bridge's tests talk to xdm, the program only. Its package would install a display manager
# service and start it (on a workstation it can take over the display), so it is fetched and
# unpacked into build-deps/xdm, never installed. The other packages above start no service when
# installed (nftables ships its service disabled; man-db, procps and util-linux are the base
# system's).
root="$(cd "$(dirname "$0")/.." && pwd)"
xdm_dir="$root/build-deps/xdm"
if [[ ! -x "$xdm_dir/usr/bin/xdm" ]]; then
    echo "setup: unpacking xdm into $xdm_dir"
    fetch="$(mktemp -d)"
    chmod 755 "$fetch" # apt fetches as its own user
    trap 'rm -rf "$fetch"' EXIT
    if ! (cd "$fetch" && apt-get download -q xdm); then
        sudo_cmd=()
        if [[ $(id -u) -ne 0 ]]; then sudo_cmd=(sudo); fi
        "${sudo_cmd[@]}" apt-get update -q
        (cd "$fetch" && apt-get download -q xdm)
    fi
    rm -rf "$xdm_dir"
    mkdir -p "$xdm_dir"
    dpkg-deb -x "$fetch"/xdm_*.deb "$xdm_dir"
fi
