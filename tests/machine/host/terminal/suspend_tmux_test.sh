#!/bin/sh
# Ctrl-Z typed into the real mvkinstall, started through a shell wrapper from an interactive
# shell: at the menu it stops the job to the shell's "Stopped" and fg brings the screen back,
# five times; while an extractor reads its console input it ends that input; while an
# extractor has the terminal it stops the extractor and the installer with it, and fg brings
# both back.
# Usage: suspend_tmux_test.sh MVKINSTALL DEMO_RELEASE_DIR
set -u
bin=$(realpath "$1")
release=$(realpath "$2")
. "$(dirname "$0")/../../../support/tmux.sh"
tmux_begin suspend

dir="$work/release"
cp -r "$release" "$dir"
cat >"$dir/xtr.exe" <<'EOF'
#!/bin/sh
case $2 in
DEMO1.TAR) cat >typed.txt ;;
DEMO2.TAR)
    printf "Your name? " >/dev/tty
    read answer </dev/tty
    printf "%s\n" "$answer" >answer.txt ;;
esac
EOF
chmod +x "$dir/xtr.exe"
start_in_shell "$dir" || tmux_end

stopped() { grep -q '^[0-9]* (.*) T ' "/proc/$pid/stat"; }
# suspend WHAT: Ctrl-Z to the shell's Stopped, then fg
suspend() {
    t clear-history -t m
    t send-keys -t m C-z
    wait_for "stopped && ! in_alternate && shows 'Stopped'" "Ctrl-Z $1 to reach the shell" 5 || return 1
    t send-keys -t m clear Enter
    poll "! shows 'Stopped'" 5 || true
    t send-keys -t m fg Enter
}

for i in 1 2 3 4 5; do
    suspend "at the menu ($i)" || tmux_end
    wait_for "in_alternate && shows '3. Full Installation'" "fg $i to bring the menu back" 5 || tmux_end
done

t send-keys -t m 3
wait_for "shows 'Destination'" "the destination prompt" || tmux_end
t send-keys -t m -l dest
t send-keys -t m Enter
wait_for "shows 'INSTALLING'" "the installing notice" || tmux_end
# The first extractor reads its console input: Ctrl-Z ends it there.
t send-keys -t m -l abc
t send-keys -t m C-z
wait_for "shows 'asked for the terminal'" "the second extractor to get the terminal" || tmux_end
stopped && fail "Ctrl-Z while a child read its console input stopped the installer"
[ "$(cat "$dir/typed.txt")" = abc ] || fail "console input: $(cat "$dir/typed.txt")"
# The second has the terminal: Ctrl-Z stops it and the installer with it.
suspend "while the extractor has the terminal" || tmux_end
wait_for "in_alternate && shows 'asked for the terminal'" "fg to give the extractor the terminal again" 5 || tmux_end
t send-keys -t m -l Bob
t send-keys -t m Enter
wait_for "shows 'wrapper saw 0'" "the program's end, exit status 0" || tmux_end
shows "Installation Complete!" || fail "farewell not on the pane"
[ "$(cat "$dir/answer.txt")" = Bob ] || fail "answer: $(cat "$dir/answer.txt")"
tmux_end
