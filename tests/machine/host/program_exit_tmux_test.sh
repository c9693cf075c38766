#!/bin/sh
# The location in "Runtime error NNN at SSSS:OOOO." is the same on every run of the real
# mvkinstall, whatever address the system loads it at, and addr2line turns it into the
# source line (or, in a build without line information, the function) that stopped: the
# viewer's open of a missing mvk.nfo.
#
#   program_exit_tmux_test.sh INSTALLER DEMO_RELEASE
set -u
installer=$1
release=$2
. "$(dirname "$0")/../../support/tmux.sh"
tmux_begin rte-test
mkdir "$work/rel"
cp -R "$release/." "$work/rel/"
rm "$work/rel/mvk.nfo"

# One run to the report; its location goes to $work/.location$1. A server of its own for
# each: a new one on the socket of one just ended may not start.
run_once() {
    sock="mvk-rte-test-$$-$1"
    t new-session -d -s "$session" -x 80 -y 25 \
        "cd '$work/rel' && INSTALLER_AUDIO=none '$installer'; echo \$? > '$work/.exit$1'; sleep 600" ||
        stop "tmux did not start"
    wait_for in_alternate "the alternate screen" 10 || tmux_end
    sleep 0.3
    t send-keys -t "$session" Enter
    wait_for "shows 'Full Installation'" "the menu" 15 || tmux_end
    t send-keys -t "$session" 1
    wait_for "[ -f '$work/.exit$1' ]" "the installer to end" 15 || tmux_end
    [ "$(cat "$work/.exit$1")" = 2 ] || fail "exit code $(cat "$work/.exit$1"), not 2"
    wait_for "shows 'Runtime error 002 at '" "the report" 5
    pane | sed -n 's/.*Runtime error 002 at \([0-9A-F]\{4\}:[0-9A-F]\{4\}\)\..*/\1/p' |
        head -n 1 >"$work/.location$1"
    t kill-session -t "$session"
}

run_once 1
run_once 2
first=$(cat "$work/.location1")
second=$(cat "$work/.location2")
[ -n "$first" ] || stop "no location in the first report"
[ "$first" = "$second" ] || fail "the location moved between runs: $first, then $second"

# The location is just after the call that stopped; one byte back is inside it. With line
# information (RelWithDebInfo, Debug) that is a line of viewer/viewer.cpp; without it (Release)
# the function holding it, one of viewer/viewer.cpp's.
offset=$(printf '0x%x' $((0x$(echo "$first" | tr -d :) - 1)))
found=$(addr2line -f -C -e "$installer" "$offset")
function=$(echo "$found" | sed -n 1p)
line=$(echo "$found" | sed -n 2p)
case $line in
*viewer/viewer.cpp:[0-9]*) ;;
"??:"*)
    name=$(echo "$function" | sed 's/(.*//; s/.*:://')
    viewer_source="$(dirname "$0")/../../../viewer/viewer.cpp"
    { [ -n "$name" ] && [ "$name" != "??" ] && grep -q "[^A-Za-z0-9_]$name(" "$viewer_source"; } ||
        fail "addr2line gives the function '$function' for $first, not one of viewer/viewer.cpp"
    ;;
*) fail "addr2line gives '$line' for $first, not a line of viewer/viewer.cpp" ;;
esac
tmux_end
