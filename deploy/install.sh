#!/bin/sh
# Installs hfamp on the board, or into a staging tree of the board's system
# image (DESTDIR).
#
# The layout on the board:
#   /opt/hfamp/hfamp                    the controller, started by its unit as root
#   /opt/hfamp/*.png                    the background pictures drawn at build time
#                                       (target hfamp-pictures); the controller
#                                       opens them by name from its working
#                                       directory, /opt/hfamp
#   /etc/systemd/system/hfamp.service   the unit: starts after the local file
#                                       systems, restarts 2 s after any end
# What the system image brings and this script leaves alone: /opt/set (the
# settings, a file system of its own kept read-only), the fonts under
# /usr/share/fonts/truetype/dejavu/ and /opt/fonts/, /etc/network/interfaces,
# and the commands the controller runs (mount, sudo, ifup/ifdown, reboot,
# lsusb, my_temp, my_rumo, /opt/Velmar/getpack.sh, /opt/Velmar/getpack2.sh,
# /opt/sshshell, /usr/bin/myamixer, /usr/bin/fbgrab).
#
# usage:
#   DESTDIR=/path/to/image deploy/install.sh BUILD_DIR [PICTURES_DIR]
#       copies into the staging tree; runs nothing else.
#   deploy/install.sh --board BUILD_DIR [PICTURES_DIR]
#       on the board itself, as root: remounts / read-write for the copy and
#       read-only again, enables the unit and restarts the controller.
# BUILD_DIR is the (cross) build folder holding hfamp; PICTURES_DIR defaults
# to BUILD_DIR/pictures.
#
# Never run --board on a development machine: the controller it starts would
# remount and rewrite that machine's own files. The script refuses to unless
# it runs on an ARM board.
set -eu

board=0
if [ "${1:-}" = --board ]; then
    board=1
    shift
fi
if [ $# -lt 1 ] || [ $# -gt 2 ]; then
    sed -n '/^# usage:/,/^# to BUILD_DIR/p' "$0" | sed 's/^# \{0,1\}//' >&2
    exit 2
fi
build=$1
pictures=${2:-$build/pictures}
dest=${DESTDIR:-}

if [ "$board" = 1 ]; then
    case $(uname -m) in
        arm* | aarch64) ;;
        *) echo "install.sh: --board is for the amplifier's board, not this $(uname -m) machine" >&2; exit 1 ;;
    esac
    if [ -n "$dest" ]; then
        echo "install.sh: --board installs into / and takes no DESTDIR" >&2
        exit 1
    fi
elif [ -z "$dest" ]; then
    echo "install.sh: give DESTDIR (a staging tree), or --board on the board itself" >&2
    exit 1
fi

bin=$build/hfamp
unit=$(dirname "$0")/hfamp.service
[ -x "$bin" ] || { echo "install.sh: no controller at $bin" >&2; exit 1; }
[ -f "$unit" ] || { echo "install.sh: no unit at $unit" >&2; exit 1; }
set -- "$pictures"/*.png
[ -f "$1" ] || { echo "install.sh: no pictures (*.png) in $pictures" >&2; exit 1; }

# An ELF's machine field: 28 00 is 32-bit ARM, b7 00 is AArch64. A PC build
# would install fine and then not start on the board.
machine=$(od -An -tx1 -j18 -N2 "$bin" | tr -d ' \n')
case $machine in
    2800 | b700) ;;
    *) echo "install.sh: warning: $bin is not an ARM program (machine $machine)" >&2 ;;
esac

if [ "$board" = 1 ]; then
    mount -o remount,rw /
    trap 'mount -o remount,ro / || :' EXIT
    systemctl stop hfamp.service 2>/dev/null || :
fi

install -d -m 0755 "$dest/opt/hfamp" "$dest/etc/systemd/system"
install -m 0755 "$bin" "$dest/opt/hfamp/hfamp"
for picture in "$@"; do
    install -m 0644 "$picture" "$dest/opt/hfamp/"
done
install -m 0644 "$unit" "$dest/etc/systemd/system/hfamp.service"

if [ "$board" = 1 ]; then
    systemctl daemon-reload
    systemctl enable hfamp.service
    systemctl restart hfamp.service
else
    # In the image the unit is enabled the way systemctl enable would.
    install -d -m 0755 "$dest/etc/systemd/system/multi-user.target.wants"
    ln -sf /etc/systemd/system/hfamp.service "$dest/etc/systemd/system/multi-user.target.wants/hfamp.service"
fi
echo "installed hfamp and $# pictures into ${dest:-/}"
