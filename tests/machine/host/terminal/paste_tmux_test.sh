#!/bin/sh
# 100 KB of random bytes pasted into the real mvkinstall at the menu, 20 times: whatever the
# bytes make it do, it ends with an exit code of its own (the farewell's, a failed
# installation's, a break's or a run-time error's), never killed by a ^C or ^\ that arrives
# after the terminal was given back, and with its last screen's text printed.
# Usage: paste_tmux_test.sh MVKINSTALL DEMO_RELEASE_DIR
set -u
bin=$(realpath "$1")
release=$(realpath "$2")
runs=${RUNS:-20}
batch=10  # sessions side by side
. "$(dirname "$0")/../../../support/tmux.sh"
tmux_begin paste

# The pane's own shell ignores the keyboard's signals, so that bytes still arriving after
# the program has ended cannot take the recorded status with them.
start() {
    dir="$work/run$1"
    cp -r "$release" "$dir"
    printf '#!/bin/sh\nexit 0\n' >"$dir/xtr.exe"
    head -c 102400 /dev/urandom >"$dir/paste.bin"
    t new-session -d -s "s$1" -x 80 -y 25 \
        "trap '' INT QUIT TSTP; cd '$dir' && INSTALLER_AUDIO=none '$bin'; echo \$? > status.tmp; mv status.tmp status; exec sleep 600"
}
on() { t capture-pane -p -t "s$1" 2>/dev/null | grep -qF -- "$2"; }
alternate() { [ "$(t display-message -p -t "s$1" '#{alternate_on}' 2>/dev/null)" = 1 ]; }

run=0
while [ "$run" -lt "$runs" ]; do
    first=$run
    last=$((run + batch))
    [ "$last" -gt "$runs" ] && last=$runs
    n=$first
    while [ "$n" -lt "$last" ]; do start "$n"; n=$((n + 1)); done
    n=$first
    while [ "$n" -lt "$last" ]; do
        wait_for "alternate $n" "run $n: the alternate screen" && sleep 0.3 &&
            t send-keys -t "s$n" Enter &&
            wait_for "on $n '3. Full Installation'" "run $n: the menu" &&
            t load-buffer -b "p$n" "$work/run$n/paste.bin" &&
            t paste-buffer -d -b "p$n" -t "s$n"
        n=$((n + 1))
    done
    n=$first
    while [ "$n" -lt "$last" ]; do
        dir="$work/run$n"
        if wait_for "[ -f '$dir/status' ]" "run $n: the program to end" 60; then
            code=$(cat "$dir/status")
            case $code in
            0 | 1) on "$n" "Thank you for using" || fail "run $n: exit $code without the farewell" ;;
            255) on "$n" "^C" || on "$n" "broken off" || fail "run $n: exit 255 without ^C" ;;
            *) on "$n" "Runtime error" || fail "run $n: exit status $code, not the program's own" ;;
            esac
            echo "run $n: exit $code"
        fi
        t kill-session -t "s$n" 2>/dev/null
        n=$((n + 1))
    done
    run=$last
done
tmux_end
