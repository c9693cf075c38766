#!/bin/sh
# The real installer in a real terminal installs the demo release into a new directory.
# With a LENGTH, the release lies in a folder whose path has that many characters.
#
#   demo_tmux_test.sh INSTALLER DEMO_RELEASE [LENGTH]
set -u
installer=$1
release=$2
. "$(dirname "$0")/../support/tmux.sh"
tmux_begin demo-test
here=$work
if [ $# -ge 3 ]; then
    # Folders of 60 characters, then one that makes up the length asked for.
    while [ $((${#here} + 61)) -lt "$3" ]; do
        here="$here/$(printf '%060d' 0 | tr 0 d)"
    done
    here="$here/$(printf "%0$(($3 - ${#here} - 1))d" 0 | tr 0 r)"
    mkdir -p "$here"
    [ "${#here}" -eq "$3" ] || stop "the folder's path has ${#here} characters, not $3"
fi
cp -R "$release/." "$here/"

t new-session -d -s "$session" -x 80 -y 25 \
    "cd '$here' && INSTALLER_AUDIO=none '$installer'; echo \$? > '$work/.exit'; sleep 600" || {
    stop "tmux did not start"
}

# The title has no text of its own: wait until the installer has taken the screen.
wait_for in_alternate "the alternate screen" 10 || tmux_end
sleep 0.5
t send-keys -t "$session" Enter
wait_for "shows 'Full Installation'" "the menu" 15 || tmux_end
t send-keys -t "$session" 3
wait_for "shows 'Destination'" "the destination prompt" 10 || tmux_end
t send-keys -t "$session" -l "inst"
t send-keys -t "$session" Enter

wait_for "[ -f '$work/.exit' ]" "the installer to end" 30 || tmux_end
code=$(cat "$work/.exit")
[ "$code" = 0 ] || fail "exit code $code"
wait_for "shows 'Installation Complete!'" "the completion line" 5
wait_for "shows \"Type 'cd inst && ./quorbx' To Start QUORBELIX Demo ...\"" "the start command" 5

for f in quorbx readme.txt data/banner.txt data/scores.txt; do
    [ -f "$here/inst/$f" ] || fail "inst/$f was not installed"
done
(cd "$here/inst" && ./quorbx) | grep -q "the demo is installed and running" ||
    fail "the start command does not start the installed program"
tmux_end
