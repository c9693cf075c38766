#!/bin/sh
# The real mvkinstall in tmux with small extractors of our own: one that asks questions and
# writes to the terminal itself, a shell running a long child broken off by Ctrl-C, and the
# installer ended by SIGTERM, SIGHUP and SIGSEGV while such an extractor runs.
# Usage: children_tmux_test.sh MVKINSTALL DEMO_RELEASE_DIR
set -u
bin=$(realpath "$1")
release=$(realpath "$2")
. "$(dirname "$0")/../../../support/tmux.sh"
tmux_begin children

# 1. Questions: the typed answers reach the extractor as host text with Backspace erasing;
# what it wrote to /dev/tty itself is gone once it has ended.
questions() {
    install_with questions '#!/bin/sh
case $2 in
DEMO1.TAR)
    printf "\033[23;5HTTYJUNK" >/dev/tty
    printf "Overwrite files? " >&2
    read answer
    printf "%s\n" "$answer" >answer1.txt ;;
DEMO2.TAR)
    printf "Second archive? " >&2
    read answer
    printf "%s\n" "$answer" >answer2.txt ;;
esac' || return
    wait_for "shows 'Overwrite files?'" "the first question" || return
    shows TTYJUNK || fail "the extractor's own terminal text never showed"
    t send-keys -t m -l 'yes é'
    wait_for "shows 'Overwrite files? yes é'" "the answer echoed" || return
    t send-keys -t m Enter
    wait_for "shows 'Second archive?'" "the second question" || return
    shows TTYJUNK && fail "the extractor's own terminal text left on the screen"
    t send-keys -t m -l 'nO'
    t send-keys -t m BSpace
    t send-keys -t m -l 'o'
    t send-keys -t m Enter
    finish 0 || return
    shows "Installation Complete!" || fail "farewell not on the pane"
    [ "$(cat "$dir/answer1.txt")" = "yes é" ] || fail "first answer: $(cat "$dir/answer1.txt")"
    [ "$(cat "$dir/answer2.txt")" = "no" ] || fail "second answer: $(cat "$dir/answer2.txt")"
}

# A shell that runs a long child; both write their pids; the second archive is never reached.
long_extractor='#!/bin/sh
echo $$ >xtr.pid
echo "$2" >>runs.txt
sh -c "trap \"\" TERM HUP; echo \$\$ >long.pid; while :; do sleep 1; done"
echo finished >>runs.txt'

# 2. Ctrl-C during extraction: the whole extractor stops at once, the farewell says the
# installation was broken off and names the archive, and the exit code is the break's.
break_off() {
    install_with break "$long_extractor" || return
    wait_for "[ -s '$dir/long.pid' ]" "the extractor's long child" || return
    t send-keys -t m C-c
    poll "gone '$dir/xtr.pid' && gone '$dir/long.pid'" 1 || fail "the extractor outlived Ctrl-C by a second"
    finish 255 || return
    shows "Installation broken off!" || fail "no broken-off farewell"
    shows "Ctrl-Break stopped the extractor on DEMO1.TAR" || fail "the archive is not named"
    shows "Installation Complete!" && fail "reported complete"
    [ "$(cat "$dir/runs.txt")" = DEMO1.TAR ] || fail "runs: $(cat "$dir/runs.txt")"
}

# 3. The installer ended by a signal or a fault while the extractor runs: nothing of it is
# left, even a part that ignores SIGTERM.
ended_by() {
    install_with "$1" "$long_extractor" || return
    wait_for "[ -s '$dir/long.pid' ]" "the extractor's long child" || return
    kill "-$1" "$(cat "$dir/pid")"
    poll "gone '$dir/xtr.pid' && gone '$dir/long.pid'" 5 || fail "the extractor outlived SIG$1 by five seconds"
    finish "$2"
}

for scenario in questions break_off "ended_by TERM 143" "ended_by HUP 129" "ended_by SEGV 139"; do
    sock="mvk-children-$$-${scenario%% *}-$(echo "$scenario" | cut -s -d' ' -f2)"
    $scenario
    t kill-server 2>/dev/null
done
tmux_end
