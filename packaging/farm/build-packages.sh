#!/usr/bin/env bash
# Makes the Debian packages qrm-lbd and qrm-lbagent from a build tree:
#   packaging/farm/build-packages.sh BUILD_DIR OUT_DIR VERSION
# Each holds its program (stripped), its man pages, its systemd unit, its default configuration
# (a conffile), a postinst that makes its system user, the copyright and the changelog.
set -euo pipefail
build=$(realpath "$1")
out=$(realpath -m "$2")
version=$3
here=$(cd "$(dirname "$0")" && pwd)
src=$(cd "$here/../.." && pwd)
arch=$(dpkg --print-architecture)
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

package() {
    local name=$1 config=$2 summary=$3 description=$4
    shift 4
    local stage=$work/$name
    install -D -m 0755 "$build/bin/$name" "$stage/usr/bin/$name"
    strip --strip-unneeded --remove-section=.comment --remove-section=.note "$stage/usr/bin/$name"
    for page in "$@"; do
        local section=${page##*.}
        install -d "$stage/usr/share/man/man$section"
        scdoc < "$src/docs/man/$page.scd" | gzip -9n > "$stage/usr/share/man/man$section/$page.gz"
        chmod 0644 "$stage/usr/share/man/man$section/$page.gz"
    done
    install -D -m 0644 "$here/$name.service" "$stage/lib/systemd/system/$name.service"
    install -D -m 0644 "$here/$config" "$stage/etc/qrm/$config"
    install -D -m 0644 "$here/copyright" "$stage/usr/share/doc/$name/copyright"
    gzip -9n -c "$src/packaging/changelog" > "$stage/usr/share/doc/$name/changelog.gz"
    chmod 0644 "$stage/usr/share/doc/$name/changelog.gz"
    install -d "$stage/DEBIAN"
    install -m 0755 "$here/$name.postinst" "$stage/DEBIAN/postinst"
    echo "/etc/qrm/$config" > "$stage/DEBIAN/conffiles"
    # dpkg-shlibdeps reads the package's name from a debian/control in its folder.
    mkdir -p "$work/shlibs-$name/debian"
    printf 'Source: qrm\n\nPackage: %s\nArchitecture: any\n' "$name" > "$work/shlibs-$name/debian/control"
    local depends
    depends=$(cd "$work/shlibs-$name" && dpkg-shlibdeps -O "$stage/usr/bin/$name" 2>/dev/null |
              sed -n 's/^shlibs:Depends=//p')
    local size
    size=$(du -k -s --exclude=DEBIAN "$stage" | cut -f1)
    {
        echo "Package: $name"
        echo "Version: $version"
        echo "Architecture: $arch"
        echo "Maintainer: QRM Developers <qrm-dev@example.org>"
        echo "Installed-Size: $size"
        echo "Depends: adduser, $depends"
        echo "Section: net"
        echo "Priority: optional"
        echo "Description: $summary"
        echo "$description" | sed 's/^$/./; s/^/ /'
    } > "$stage/DEBIAN/control"
    (cd "$stage" && find . -type f ! -path './DEBIAN/*' -printf '%P\0' | sort -z |
        xargs -0 md5sum) > "$stage/DEBIAN/md5sums"
    chmod 0644 "$stage/DEBIAN/control" "$stage/DEBIAN/conffiles" "$stage/DEBIAN/md5sums"
    dpkg-deb --root-owner-group -Zxz --build "$stage" "$out/${name}_${version}_${arch}.deb" >/dev/null
    echo "$out/${name}_${version}_${arch}.deb"
}

package qrm-lbd lbd.toml "load-balance server for terminal-server farms" \
"qrm-lbd answers the thin clients' load-balance protocol (UDP port 2683):
the groups and published applications of the farm, and for each new session
the host that should take it, chosen from what the agents on the terminal
hosts report (qrm-lbagent). Several servers answer side by side without a
shared store." qrm-lbd.1 qrm-lbd.toml.5

package qrm-lbagent lbagent.toml "agent of a terminal host for its load-balance servers" \
"qrm-lbagent runs on each terminal host of a farm and reports to every
load-balance server (qrm-lbd) the protocols the host accepts, its sessions
and their users, its load and free memory, and whether it is drained, in
datagrams authenticated with the farm's key." qrm-lbagent.1
