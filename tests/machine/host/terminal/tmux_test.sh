#!/bin/sh
# The real mvkinstall in a real terminal (a private tmux server): the way through the title
# and the menu to the farewell, Ctrl-C as Ctrl-Break, a terminal too small at first, stop and
# continue, an arrow key split in two, the viewer's scrolling.
# Usage: tmux_test.sh MVKINSTALL DEMO_RELEASE_DIR
set -u
bin=$(realpath "$1")
release=$(realpath "$2")
. "$(dirname "$0")/../../../support/tmux.sh"
tmux_begin terminal

# start NAME COLUMNS ROWS [SETTINGS]: a fresh copy of the release, the program in a new
# session, with the environment settings given (e.g. "TERM=vt100 NO_COLOR=1"). The pane lives
# on after the program (a dead pane loses its screen), nothing touching it.
start() {
    cp -r "$release" "$work/$1"
    status="$work/$1.status"
    t new-session -d -s m -x "$2" -y "$3" \
        "cd '$work/$1' && INSTALLER_AUDIO=none ${4:-} '$bin'; echo \$? > '$status.tmp'; mv '$status.tmp' '$status'; exec sleep 600"
}
# The pane with its colours and attributes; ESC for the patterns that look for them.
pane_looks() { t capture-pane -e -p -t m 2>/dev/null; }
esc=$(printf '\033')
# The pane still for a moment (a fade over).
settled() {
    settled_was=$(pane_looks)
    sleep 0.3
    [ "$(pane_looks)" = "$settled_was" ]
}
finish() {
    wait_for "[ -f '$status' ]" "the program to end" || return 1
    [ "$(cat "$status")" = "$1" ] || fail "exit status $(cat "$status"), want $1"
    [ "$(format '#{alternate_on}')" = 0 ] || fail "alternate screen still on"
    [ "$(format '#{cursor_flag}')" = 1 ] || fail "cursor left hidden"
}

# 1. Enter at the title, Esc in the menu: the farewell stays readable, exit status 0.
normal() {
    start normal 80 25
    wait_for in_alternate "the alternate screen" || return
    t send-keys -t m Enter
    wait_for "shows '1. View MVK.NFO File'" "the menu" || return
    t send-keys -t m Escape
    finish 0 || return
    shows "Thank you for using QUORBELIX v1.0ß!" || fail "farewell not on the pane"
}

# 2. Ctrl-C in the menu: Ctrl-Break, exit status 255, the terminal restored.
ctrl_c() {
    start break 80 25
    wait_for in_alternate "the alternate screen" || return
    t send-keys -t m Enter
    wait_for "shows '1. View MVK.NFO File'" "the menu" || return
    t send-keys -t m C-c
    finish 255 || return
    shows "^C" || fail "^C not on the pane"
}

# 3. Too small a terminal gets a notice; made large enough, it shows the screen.
too_small() {
    start small 70 20
    wait_for "shows 'at least 80 x 25'" "the notice" || return
    t resize-window -t m -x 90 -y 30
    t send-keys -t m Enter
    wait_for "shows '1. View MVK.NFO File'" "the menu after the resize" || return
    shows "at least 80 x 25" && fail "notice left on the screen"
    t send-keys -t m Escape
    finish 0
}

# 3a. Keys typed while the terminal is too small (80x24, the default of many) wait: nothing
# is installed unseen. Made large enough, the program goes on with them.
held_while_small() {
    start held 80 24
    wait_for "shows 'at least 80 x 25'" "the notice" || return
    t send-keys -t m Enter 3 inst Enter
    sleep 1.5
    [ -e "$work/held/inst" ] && fail "the destination was made while the screen could not be seen"
    shows "at least 80 x 25" || fail "notice gone while still too small"
    t resize-window -t m -x 80 -y 25
    wait_for "shows 'Installation Complete!'" "the installation after the resize" || return
    [ -d "$work/held/inst" ] || fail "no destination after the resize"
    finish 0
}

# 3b. A quick series of sizes, back to back, five times: each ends with the whole screen
# drawn again, colours and all, as it was before.
resize_series() {
    start series 80 25
    wait_for in_alternate "the alternate screen" || return
    t send-keys -t m Enter
    wait_for "shows '1. View MVK.NFO File'" "the menu" || return
    wait_for settled "the menu's fade" || return
    before=$(pane)
    for round in 1 2 3 4 5; do
        t resize-window -t m -x 85 -y 25
        t resize-window -t m -x 80 -y 21
        t resize-window -t m -x 80 -y 25
        poll '[ "$(pane)" = "$before" ]' 10 || fail "screen not drawn again after series $round"
    done
    t send-keys -t m Escape
    finish 0
}

# 3c. Terminals as they are: one that cannot place the cursor is refused with a message; a
# VT100 gets no alternate screen and no colours; NO_COLOR chooses the monochrome screen; an
# ASCII locale gets the screen in ASCII.
terminals() {
    start dumb 80 25 "TERM=dumb"
    wait_for "[ -f '$status' ]" "the refusal of TERM=dumb" || return
    [ "$(cat "$status")" = 1 ] || fail "TERM=dumb: exit status $(cat "$status"), want 1"
    shows "cannot place the cursor" || fail "TERM=dumb: no message"
    for settings in "TERM=vt100" "NO_COLOR=1"; do
        t kill-server 2>/dev/null
        sock="$sock-"
        start "mono-$(echo "$settings" | tr -cd 'a-z0-9')" 80 25 "$settings"
        wait_for "shows '░▒▓▒░'" "the title ($settings)" || return
        t send-keys -t m Enter
        wait_for "shows '1. View MVK.NFO File'" "the menu ($settings)" || return
        wait_for settled "the menu's fade ($settings)" || return
        # Attributes only: tmux writes colours as 30-38, 40-48, 90-97 or 100-107 (39 and 49
        # are its defaults).
        pane_looks | grep -qE "$esc\\[([0-9;]*;)?(3[0-8]|4[0-8]|9[0-7]|10[0-7])(;[0-9;]*)?m" &&
            fail "$settings: colours on the screen"
        pane_looks | grep -qE "$esc\\[([0-9;]*;)?1(;[0-9;]*)?m" ||
            fail "$settings: no bold highlight on the menu"
        if [ "$settings" = "TERM=vt100" ]; then
            in_alternate && fail "TERM=vt100: the alternate screen, which a VT100 lacks"
        fi
        t send-keys -t m Escape
        finish 0
        shows "Thank you for using QUORBELIX v1.0ß!" || fail "$settings: farewell not on the pane"
    done
    # An ASCII locale chosen: the nearest ASCII for what it lacks, one character a cell.
    t kill-server 2>/dev/null
    sock="$sock-"
    start ascii 80 25 "LC_ALL=C"
    wait_for "shows '1. View MVK.NFO File' || shows '.:#:.'" "the title in ASCII" || return
    t send-keys -t m Enter
    wait_for "shows '|  1. View MVK.NFO File'" "the menu in ASCII" || return
    shows "+-----------------------------------+" || fail "LC_ALL=C: no ASCII box"
    pane | grep -q '[^ -~]' && fail "LC_ALL=C: a character beyond ASCII"
    t send-keys -t m Escape
    finish 0
    shows "Thank you for using QUORBELIX v1.0B!" || fail "LC_ALL=C: farewell not in ASCII"
    # A Latin-1 locale (not installed here: known by its name): é typed as its Latin-1 byte
    # makes the folder Café.
    t kill-server 2>/dev/null
    sock="$sock-"
    start latin1 80 25 "LC_ALL=de_DE.ISO-8859-1"
    wait_for in_alternate "the alternate screen (Latin-1)" || return
    t send-keys -t m Enter
    wait_for "shows '1. View MVK.NFO File'" "the menu (Latin-1)" || return
    t send-keys -t m 3
    wait_for "shows 'Destination Directory:'" "the prompt (Latin-1)" || return
    t send-keys -t m -l Caf \; send-keys -t m -H e9 \; send-keys -t m Enter
    finish 0
    [ -d "$work/latin1/Café" ] || fail "Latin-1: no folder Café ($(ls "$work/latin1" | tr '\n' ' '))"
}

# 4. Stopped from outside (SIGTSTP) under a shell with job control: the shell gets its
# terminal back as it was; continued with fg, the screen is set up and drawn again.
stop_and_continue() {
    cp -r "$release" "$work/stop"
    t new-session -d -s m -x 80 -y 25 \
        "cd '$work/stop' && PS1='PROMPT\$ ' INSTALLER_AUDIO=none exec bash --norc --noprofile -i"
    wait_for "shows 'PROMPT\$'" "the shell" || return
    t send-keys -t m "'$bin' & echo \$! > '$work/stop.pid'; fg" Enter
    wait_for in_alternate "the alternate screen" || return
    wait_for "shows '░▒▓▒░'" "the title" || return
    kill -TSTP "$(cat "$work/stop.pid")"
    wait_for "shows 'Stopped'" "the shell to see the stop" || return
    [ "$(format '#{alternate_on}')" = 0 ] || fail "alternate screen still on while stopped"
    [ "$(format '#{cursor_flag}')" = 1 ] || fail "cursor hidden while stopped"
    t send-keys -t m "fg" Enter
    wait_for in_alternate "the alternate screen again" || return
    wait_for "shows '░▒▓▒░'" "the title drawn again" || return
    t send-keys -t m Enter
    wait_for "shows '1. View MVK.NFO File'" "the menu" || return
    t send-keys -t m Escape
    wait_for "shows 'Thank you for using QUORBELIX v1.0ß!'" "the farewell" || return
    [ "$(format '#{cursor_flag}')" = 1 ] || fail "cursor left hidden"
}

# 5. An arrow key whose halves come 100 ms apart (as over ssh) is still the arrow: Down
# moves the highlight to item 2, and Esc does not leave the menu on the way.
split_arrow() {
    start split 80 25
    wait_for in_alternate "the alternate screen" || return
    t send-keys -t m Enter
    wait_for "shows '1. View MVK.NFO File'" "the menu" || return
    # The server itself keeps the halves 100 ms apart, half the limit, however slow a tmux
    # client is to start on a busy machine.
    t send-keys -t m -H 1b 5b \; run-shell 'sleep 0.1' \; send-keys -t m -l B
    t send-keys -t m Enter
    wait_for "shows 'newest first'" "the release list, item 2" || return
    t send-keys -t m Escape
    wait_for "shows '1. View MVK.NFO File'" "the menu again" || return
    t send-keys -t m Escape
    finish 0
}

# 6. The viewer's moves, which the terminal is told to scroll (tmux has a scrolling region,
# index, reverse index and CSI S/T): after each, rows 2-24 hold the lines from FIRST on, and
# the header and the key help stay where they are.
lines_from() {
    expected=$(seq "$1" $(($1 + 22)) | sed 's/.*/Line & of the notes, with words/')
    [ "$(pane | sed -n 2,24p)" = "$expected" ] && [ "$(pane | sed -n 1p)" = "$header" ] &&
        pane | sed -n 25p | grep -qF "pgup, pgdn to scroll"
}
viewer_scrolls() {
    cp -r "$release" "$work/scroll"
    seq 1 100 | sed 's/.*/Line & of the notes, with words\r/' >"$work/scroll/mvk.nfo"
    status="$work/scroll.status"
    t new-session -d -s m -x 80 -y 25 "cd '$work/scroll' && INSTALLER_AUDIO=none '$bin'; exec sleep 600"
    wait_for in_alternate "the alternate screen" || return
    t send-keys -t m Enter
    wait_for "shows '1. View MVK.NFO File'" "the menu" || return
    t send-keys -t m 1
    wait_for "shows 'Line 23 of the notes'" "the viewer" || return
    header=$(pane | sed -n 1p)
    for step in "Down 2" "Down 3" "Down 4" "Up 3" "Up 2" "NPage 26" "Up 25" "Down 26" "PPage 2"; do
        t send-keys -t m "${step% *}"
        wait_for "lines_from ${step#* }" "lines from ${step#* } after ${step% *}" || return
    done
    t send-keys -t m Escape
    wait_for "shows '1. View MVK.NFO File'" "the menu again" || return
}

# A server of its own for each: a new one on the socket of one just killed may not start.
for scenario in normal ctrl_c too_small held_while_small resize_series terminals stop_and_continue \
    split_arrow viewer_scrolls; do
    sock="mvk-terminal-$$-$scenario"
    $scenario
    t kill-server 2>/dev/null
done
tmux_end
