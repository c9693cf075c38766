#!/bin/sh
# The real installer in a real terminal, the destination on a file system too small for the
# release: a tmpfs of 64 KiB in a mount namespace of the test's own (as root, or as root of a
# user namespace). The release's INSTALL.SUM asks for a megabyte: the farewell gives both
# figures, the exit code is 1 and nothing is made on the small file system.
#
#   small_disk_tmux_test.sh INSTALLER DEMO_RELEASE
set -u
bin=$1
release=$2
. "$(dirname "$0")/../support/tmux.sh"
tmux_begin small-disk
here=$work/release
cp -R "$release/." "$here/"
mkdir "$here/small"

# zlib's CRC-32 of a file: the one gzip writes at its end, little-endian.
crc32() { gzip -c <"$1" | tail -c 8 | head -c 4 | od -An -tx4 | tr -d ' \n'; }
for a in DEMO1.TAR DEMO2.TAR; do
    printf '%s %s %s\r\n' "$(crc32 "$here/$a")" "$(wc -c <"$here/$a" | tr -d ' ')" "$a"
done >"$here/INSTALL.SUM"
printf 'space 1000000\r\n' >>"$here/INSTALL.SUM"

unshared=
for how in "unshare -m" "unshare -rm"; do
    if $how sh -c "mount -t tmpfs -o size=64k tmpfs '$here/small'" 2>/dev/null; then
        unshared=$how
        break
    fi
done
if [ -z "$unshared" ]; then
    echo "*** SKIPPED: neither unshare -m nor unshare -rm can mount a tmpfs here;"
    echo "*** the too-small destination is NOT tested in the terminal ***"
    exit 77
fi

t new-session -d -s "$session" -x 80 -y 25 \
    "$unshared sh -c \"mount -t tmpfs -o size=64k tmpfs '$here/small' && cd '$here' && INSTALLER_AUDIO=none '$bin'; echo \\\$? > '$work/.exit'; ls -A small > '$work/.listing'\"; sleep 600" ||
    stop "tmux did not start"
wait_for in_alternate "the alternate screen" 10 || tmux_end
sleep 0.5
t send-keys -t "$session" Enter
wait_for "shows 'Full Installation'" "the menu" 15 || tmux_end
t send-keys -t "$session" 3
wait_for "shows 'Destination'" "the destination prompt" 10 || tmux_end
t send-keys -t "$session" -l "small/game"
t send-keys -t "$session" Enter

wait_for "[ -f '$work/.listing' ]" "the installer to end" 30 || tmux_end
code=$(cat "$work/.exit")
[ "$code" = 1 ] || fail "exit code $code, want 1"
wait_for "shows 'Installation failed!'" "the failure" 5
wait_for "shows 'Not enough free space: 1000000 bytes needed, 65536 free.'" "both figures" 5
[ -s "$work/.listing" ] && fail "made on the small file system: $(cat "$work/.listing")"
tmux_end
