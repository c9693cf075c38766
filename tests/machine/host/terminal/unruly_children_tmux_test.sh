#!/bin/sh
# The real mvkinstall in tmux with an extractor that misbehaves, five runs in a row: one that
# ignores Ctrl-C and SIGTERM, one that leaves a job behind that writes into the destination,
# one that reads /dev/tty and runs stty on it, one broken off by Ctrl-C while it has the
# terminal, one that changes the terminal's modes and title itself.
# Usage: unruly_children_tmux_test.sh MVKINSTALL DEMO_RELEASE_DIR SCENARIO
set -u
bin=$(realpath "$1")
release=$(realpath "$2")
scenario=$3
runs=${RUNS:-5}
. "$(dirname "$0")/../../../support/tmux.sh"
tmux_begin "unruly-$scenario"

# Ctrl-C, then SIGTERM, do nothing to it: the third Ctrl-C ends it, the installation is
# broken off and nothing of the extractor is left.
ignores_break() {
    install_with "ignores$1" '#!/bin/sh
trap "" INT TERM
echo $$ >xtr.pid
sh -c "echo \$\$ >sleep.pid; exec sleep 100000"' || return
    wait_for "[ -s '$dir/sleep.pid' ]" "the extractor's child" || return
    for n in 1 2; do
        t send-keys -t m C-c
        sleep 0.3
        alive "$(cat "$dir/xtr.pid")" || fail "Ctrl-C $n ended an extractor that ignores it"
    done
    t send-keys -t m C-c
    poll "gone '$dir/xtr.pid' && gone '$dir/sleep.pid'" 2 || fail "the extractor outlived the third Ctrl-C"
    finish 255 || return
    shows "Installation broken off!" || fail "no broken-off farewell"
}

# A job left running in the extractor's group ends with the extractor: it never writes into
# the destination after the farewell.
lingers() {
    install_with "lingers$1" '#!/bin/sh
sh -c "echo \$\$ >job.pid; sleep 0.6; echo late >\"\$1/late.txt\"" sh "$4" &
while [ ! -s job.pid ]; do sleep 0.01; done' || return
    finish 0 || return
    shows "Installation Complete!" || fail "no farewell"
    poll "gone '$dir/job.pid'" 2 || fail "the extractor's job outlived the installation"
    sleep 1
    [ -e "$dir/dest/late.txt" ] && fail "the job wrote into the destination after the farewell"
}

# Reading the terminal and setting its modes stop an extractor in the background: it gets
# the terminal, is answered by what is typed into the pane, and the installation completes
# with the terminal's modes as they were.
tty_reader() {
    install_with "reader$1" '#!/bin/sh
case $2 in
DEMO1.TAR)
    printf "Your name? " >/dev/tty
    read answer </dev/tty
    printf "%s\n" "$answer" >answer.txt ;;
DEMO2.TAR)
    stty -echo </dev/tty
    echo set >stty.txt ;;
esac' "stty -g > modes.before" || return
    wait_for "shows 'asked for the terminal'" "the extractor to get the terminal" || return
    shows "Your name?" || fail "the extractor's question is not on the screen"
    t send-keys -t m -l Alice
    t send-keys -t m Enter
    finish 0 || return
    shows "Installation Complete!" || fail "no farewell"
    [ "$(cat "$dir/answer.txt" 2>/dev/null)" = Alice ] || fail "answer: $(cat "$dir/answer.txt" 2>/dev/null)"
    [ -f "$dir/stty.txt" ] || fail "stty never ran"
    t respawn-pane -k -t m "cd '$dir' && stty -g > modes.after; exec sleep 600"
    wait_for "[ -s '$dir/modes.after' ]" "the modes after" || return
    cmp -s "$dir/modes.before" "$dir/modes.after" || fail "the terminal's modes changed"
}

# With the terminal, Ctrl-C reaches the extractor as in a shell: the installation is broken
# off.
tty_reader_break() {
    install_with "break$1" '#!/bin/sh
read answer </dev/tty
echo read >answer.txt' || return
    wait_for "shows 'asked for the terminal'" "the extractor to get the terminal" || return
    t send-keys -t m C-c
    finish 255 || return
    shows "Installation broken off!" || fail "no broken-off farewell"
    [ -e "$dir/answer.txt" ] && fail "the extractor went on after Ctrl-C"
}

# Mouse reports, the main screen, keypad modes and a window title of the extractor's own are
# gone once it has ended; the title is the one before it.
tty_writer() {
    install_with "writer$1" '#!/bin/sh
case $2 in
DEMO1.TAR) printf "\033[?1000h\033[?1002h\033[?1006h\033=\033[?1h\033[?25h\033]2;EVILTITLE\007\033[?1049l" >/dev/tty ;;
DEMO2.TAR) while [ ! -f go ]; do sleep 0.05; done ;;
esac' "printf '\\033]2;MYTITLE\\007'" || return
    wait_for "shows 'INSTALLING' && in_alternate" "the screen back after the first extractor" || return
    poll "[ \"\$(format '#{pane_title}')\" = MYTITLE ]" 2 || true
    flags=$(format '#{mouse_any_flag}#{mouse_standard_flag}#{mouse_button_flag}#{mouse_sgr_flag}#{keypad_flag}#{keypad_cursor_flag}#{cursor_flag}')
    [ "$flags" = 0000000 ] || fail "modes after the child (mouse any/standard/button/sgr, keypad, cursor keys, cursor): $flags"
    [ "$(format '#{pane_title}')" = MYTITLE ] || fail "title after the child: $(format '#{pane_title}')"
    shows "Destination Directory" || fail "the screen is not drawn again"
    : >"$dir/go"
    finish 0 || return
    [ "$(format '#{pane_title}')" = MYTITLE ] || fail "title after the end: $(format '#{pane_title}')"
}

run=1
while [ "$run" -le "$runs" ]; do
    before=$failures
    sock="mvk-unruly-$scenario-$$-$run"  # a fresh server: the last one may still be ending
    $scenario "$run"
    [ "$failures" -gt "$before" ] && echo "(run $run)"
    t kill-server 2>/dev/null
    run=$((run + 1))
done
tmux_end
