#!/bin/sh
# The real mvkinstall where nothing but the C library is: it names no shared library outside
# the C library's package, and in a root holding only that package's files, /dev/tty and
# /dev/null (no libstdc++, no libadplug, no terminfo, no SDL, no locales) it draws the title
# and the menu in tmux and ends with exit status 0.
# Usage: bare_root_tmux_test.sh MVKINSTALL DEMO_RELEASE_DIR
# Needs root for the change of root (unshare --root); without it the test is skipped (77).
set -u
bin=$(realpath "$1")
release=$(realpath "$2")
. "$(dirname "$0")/../../support/tmux.sh"
tmux_begin bare-root

# 1. The program's own list of libraries.
libc_files=$(dpkg -L libc6) || stop "dpkg does not list the C library's package"
for lib in $(readelf -d "$bin" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
    echo "$libc_files" | grep -q "/$lib\$" || fail "needs $lib, which is not the C library's"
done

# 2. A root of the C library's files alone, the release in /rel.
if [ "$(id -u)" != 0 ] || ! unshare --root=/ true 2>/dev/null; then
    echo "SKIPPED: changing the root needs root"
    [ "$failures" -eq 0 ] && exit 77
    tmux_end
fi
root="$work/root"
mkdir -p "$root/dev" "$root/rel"
echo "$libc_files" | while read -r path; do
    [ -d "$path" ] && [ ! -L "$path" ] && continue
    [ -e "$path" ] || [ -L "$path" ] || continue
    dir=$(realpath "$(dirname "$path")")
    mkdir -p "$root$dir" && cp -a "$path" "$root$dir/"
done
for link in /lib /lib64 /bin /sbin; do
    [ -L "$link" ] && ln -sfn "$(readlink "$link")" "$root$link"
done
mknod "$root/dev/tty" c 5 0 && mknod "$root/dev/null" c 1 3 || stop "cannot make /dev in the root"
chmod 666 "$root/dev/tty" "$root/dev/null"
cp -r "$release/." "$root/rel/"
cp "$bin" "$root/rel/mvkinstall"
[ -e "$root/usr/lib/x86_64-linux-gnu/libstdc++.so.6" ] && stop "libstdc++ in the bare root"

status="$work/status"
t new-session -d -s m -x 80 -y 25 \
    "unshare --root='$root' --wd=/rel /rel/mvkinstall; echo \$? > '$status.tmp'; mv '$status.tmp' '$status'; exec sleep 600"
wait_for in_alternate "the alternate screen" || tmux_end
wait_for "shows '░▒▓▒░'" "the title" || tmux_end
t send-keys -t m Enter
wait_for "shows '1. View MVK.NFO File'" "the menu" || tmux_end
t send-keys -t m Escape
wait_for "[ -f '$status' ]" "the program to end" || tmux_end
[ "$(cat "$status")" = 0 ] || fail "exit status $(cat "$status"), want 0"
shows "Thank you for using QUORBELIX v1.0ß!" || fail "farewell not on the pane"
tmux_end
