# Shared by the tmux test scripts (sourced, POSIX sh): a work folder and a private tmux server
# of their own, both gone at exit, and ways to look at the pane and wait for it.
#
#   tmux_begin NAME   makes $work (a fresh folder) and $sock, and the server's settings, in
#                     the UTF-8 locale
#   t ARGS...         tmux on the private server
#   pane              the pane's text; shows TEXT: is TEXT on it now?
#   format FORMAT     a tmux format of the pane, e.g. '#{alternate_on}'
#   in_alternate      is the program's alternate screen on?
#   poll CONDITION [SECONDS]  polls the shell condition (default 20 s); 1 on a time-out
#   wait_for CONDITION WHAT [SECONDS]  the same, reporting a time-out as a failure
#   fail MESSAGE      reports a failure with the pane's text and counts it in $failures
#   stop MESSAGE      fail, then tmux_end: for a step the rest cannot go on without
#   tmux_end          prints the outcome and the number of failures; exit status 1 if any
# The session is $session (default m).

failures=0
session=m

tmux_begin() {
    # The screen as the tests read it, in UTF-8, whatever locale the run was started in.
    export LC_ALL=C.UTF-8
    work=$(mktemp -d "${TMPDIR:-/tmp}/mvk-$1-XXXXXX") || exit 1
    sock="mvk-$1-$$"
    trap 't kill-server 2>/dev/null; rm -rf "$work"' EXIT
    printf 'set -g status off\n' >"$work/tmux.conf"
}

t() { tmux -L "$sock" -f "$work/tmux.conf" "$@"; }
pane() { t capture-pane -p -t "$session" 2>/dev/null; }
format() { t display-message -p -t "$session" "$1" 2>/dev/null; }
shows() { pane | grep -qF -- "$1"; }
in_alternate() { [ "$(format '#{alternate_on}')" = 1 ]; }

fail() {
    echo "FAIL: $1"
    pane | sed 's/^/  | /'
    failures=$((failures + 1))
}

poll() {
    tries=$((${2:-20} * 20))
    while ! eval "$1"; do
        tries=$((tries - 1))
        [ "$tries" -le 0 ] && return 1
        sleep 0.05
    done
    return 0
}

wait_for() {
    poll "$1" "${3:-20}" || {
        fail "timed out waiting for $2"
        return 1
    }
}

tmux_end() {
    if [ "$failures" -eq 0 ]; then
        echo "all passed"
        exit 0
    fi
    # Not the count itself: 256 failures would wrap to success.
    echo "$failures failed"
    exit 1
}

stop() {
    fail "$1"
    tmux_end
}

# For the scripts that run the installer ($bin) on a copy of the demo release ($release):
#   install_with NAME EXTRACTOR [BEFORE]  a copy in $dir=$work/NAME with EXTRACTOR (a shell
#       script's text) as xtr.exe; $bin started there in session m after the shell commands
#       BEFORE, its pid in $dir/pid and its exit status in $status once it ends; Full
#       Installation into `dest` chosen. 1 when a step timed out.
#   finish CODE        waits for the end: exit status CODE, the alternate screen left
#   alive PID          is the process there, and not a zombie?
#   gone FILE          is the process whose pid FILE holds no longer alive?
#   start_in_shell DIR  an interactive job-control shell in DIR (prompt PROMPT$) starts $bin
#                      through a wrapper script as build/run-demo is; waits for the menu, the
#                      program's pid in $pid. 1 when a step timed out.
install_with() {
    dir="$work/$1"
    cp -r "$release" "$dir"
    printf '%s\n' "$2" >"$dir/xtr.exe"
    chmod +x "$dir/xtr.exe"
    status="$dir/status"
    t new-session -d -s m -x 80 -y 25 \
        "cd '$dir' && ${3:-:} && INSTALLER_AUDIO=none sh -c 'echo \$\$ > pid; exec \"$bin\"'; echo \$? > status.tmp; mv status.tmp status; exec sleep 600"
    wait_for in_alternate "the alternate screen" || return 1
    sleep 0.3
    t send-keys -t m Enter
    wait_for "shows '3. Full Installation'" "the menu" || return 1
    t send-keys -t m 3
    wait_for "shows 'Destination'" "the destination prompt" || return 1
    t send-keys -t m -l dest
    t send-keys -t m Enter
}
finish() {
    wait_for "[ -f '$status' ]" "the program to end" || return 1
    [ "$(cat "$status")" = "$1" ] || fail "exit status $(cat "$status"), want $1"
    [ "$(format '#{alternate_on}')" = 0 ] || fail "alternate screen still on"
}
alive() {
    [ -n "$1" ] || return 1
    s=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
    case ${s##*) } in Z* | X* | "") return 1 ;; esac
}
gone() { ! alive "$(cat "$1" 2>/dev/null)"; }
start_in_shell() {
    cat >"$work/wrap.sh" <<EOF
#!/bin/sh
sh -c 'echo \$\$ > "$work/pid"; exec "$bin"'
echo "wrapper saw \$?"
EOF
    chmod +x "$work/wrap.sh"
    t new-session -d -s m -x 80 -y 25 \
        "cd '$1' && PS1='PROMPT\$ ' INSTALLER_AUDIO=none exec bash --norc --noprofile -i"
    wait_for "shows 'PROMPT\$'" "the shell" || return 1
    t send-keys -t m "'$work/wrap.sh'" Enter
    wait_for in_alternate "the alternate screen" || return 1
    sleep 0.3
    t send-keys -t m Enter
    wait_for "shows '3. Full Installation'" "the menu" || return 1
    pid=$(cat "$work/pid")
}
