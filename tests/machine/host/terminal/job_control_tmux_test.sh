#!/bin/sh
# The real mvkinstall started through a shell wrapper from an interactive shell, stopped
# (SIGTSTP) and continued (fg) 50 times: each time the shell gets its terminal back, and each
# time fg brings the screen back, drawn, with the keys working.
# Usage: job_control_tmux_test.sh MVKINSTALL DEMO_RELEASE_DIR
set -u
bin=$(realpath "$1")
release=$(realpath "$2")
cycles=${CYCLES:-50}
. "$(dirname "$0")/../../../support/tmux.sh"
tmux_begin jobs

dir="$work/release"
cp -r "$release" "$dir"
# A wrapper as build/run-demo is: a shell script that runs the program and waits for it.
start_in_shell "$dir" || tmux_end

stopped() { grep -q '^[0-9]* (.*) T ' "/proc/$pid/stat"; }

i=0
while [ "$i" -lt "$cycles" ]; do
    i=$((i + 1))
    t clear-history -t m
    kill -TSTP "$pid"
    wait_for "stopped && ! in_alternate && shows 'Stopped'" "stop $i to reach the shell" 5 || break
    t send-keys -t m clear Enter
    poll "! shows 'Stopped'" 5 || true
    t send-keys -t m fg Enter
    wait_for "in_alternate && shows '3. Full Installation'" "continue $i to bring the menu back" 5 || break
done

# Still the same program, keys and all.
t send-keys -t m Down
t send-keys -t m Enter
wait_for "shows 'newest first'" "the release list after the cycles" || tmux_end
t send-keys -t m Escape
wait_for "shows '3. Full Installation'" "the menu again" || tmux_end
t send-keys -t m Escape
wait_for "shows 'wrapper saw 0'" "the program's end, exit status 0" || tmux_end
shows "Thank you for using QUORBELIX v1.0ß!" || fail "farewell not on the pane"
[ "$(format '#{cursor_flag}')" = 1 ] || fail "cursor left hidden"
echo "$i stop/continue cycles"
tmux_end
