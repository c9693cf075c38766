#!/bin/sh
# The real installer in a real terminal installs the demo release into a new directory.
#
#   demo_tmux_test.sh INSTALLER DEMO_RELEASE
set -u
installer=$1
release=$2

work=$(mktemp -d "${TMPDIR:-/tmp}/mvk-demo-test.XXXXXX")
socket="mvk-install-$$"
cleanup() {
    tmux -L "$socket" kill-server 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
cp -R "$release/." "$work/"

fail() {
    echo "FAIL: $*" >&2
    echo "--- screen ---" >&2
    tmux -L "$socket" capture-pane -p -t demo 2>/dev/null >&2
    exit 1
}

# Polls the pane until it shows the text, for up to $2 seconds.
wait_for() {
    tries=$(($2 * 10))
    while [ "$tries" -gt 0 ]; do
        tmux -L "$socket" capture-pane -p -t demo 2>/dev/null | grep -qF -- "$1" && return 0
        sleep 0.1
        tries=$((tries - 1))
    done
    return 1
}

wait_for_file() {
    tries=$(($2 * 10))
    while [ "$tries" -gt 0 ]; do
        [ -f "$1" ] && return 0
        sleep 0.1
        tries=$((tries - 1))
    done
    return 1
}

tmux -L "$socket" -f /dev/null new-session -d -s demo -x 80 -y 25 \
    "cd '$work' && INSTALLER_AUDIO=none '$installer'; echo \$? > '$work/.exit'; sleep 600" ||
    fail "tmux did not start"

# The title has no text of its own: wait until the installer has taken the screen.
tries=100
while [ "$tries" -gt 0 ]; do
    [ "$(tmux -L "$socket" display -p -t demo '#{alternate_on}' 2>/dev/null)" = 1 ] && break
    sleep 0.1
    tries=$((tries - 1))
done
sleep 0.5
tmux -L "$socket" send-keys -t demo Enter
wait_for "Full Installation" 15 || fail "no menu"
tmux -L "$socket" send-keys -t demo 3
wait_for "Destination" 10 || fail "no destination prompt"
tmux -L "$socket" send-keys -t demo -l "inst"
tmux -L "$socket" send-keys -t demo Enter

wait_for_file "$work/.exit" 30 || fail "the installer did not end"
code=$(cat "$work/.exit")
[ "$code" = 0 ] || fail "exit code $code"
wait_for "Installation Complete!" 5 || fail "no completion line"
wait_for "Type './quorbx' To Start QUORBELIX Demo ..." 5 || fail "no start command"

for f in quorbx readme.txt data/banner.txt data/scores.txt; do
    [ -f "$work/inst/$f" ] || fail "inst/$f was not installed"
done
(cd "$work/inst" && ./quorbx) | grep -q "the demo is installed and running" ||
    fail "the start command does not start the installed program"
echo "PASS"
