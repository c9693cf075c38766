#!/bin/sh
# The real installer in a real terminal: menu items 1 and 2 show the demo release's text
# files, the arrows and the page keys move through them, and Esc goes back to the menu.
#
#   viewer_tmux_test.sh INSTALLER DEMO_RELEASE
set -u
installer=$1
release=$2

work=$(mktemp -d "${TMPDIR:-/tmp}/mvk-viewer-test.XXXXXX")
socket="mvk-viewer-$$"
cleanup() {
    tmux -L "$socket" kill-server 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
cp -R "$release/." "$work/"

screen() { tmux -L "$socket" capture-pane -p -t view 2>/dev/null; }

fail() {
    echo "FAIL: $*" >&2
    echo "--- screen ---" >&2
    screen >&2
    exit 1
}

# Polls the pane until it shows the text (shows) or no longer shows it (hides).
shows() {
    tries=100
    while [ "$tries" -gt 0 ]; do
        screen | grep -qF -- "$1" && return 0
        sleep 0.1
        tries=$((tries - 1))
    done
    return 1
}
hides() {
    tries=100
    while [ "$tries" -gt 0 ]; do
        screen | grep -qF -- "$1" || return 0
        sleep 0.1
        tries=$((tries - 1))
    done
    return 1
}
keys() { tmux -L "$socket" send-keys -t view "$@"; }

tmux -L "$socket" -f /dev/null new-session -d -s view -x 80 -y 25 \
    "cd '$work' && INSTALLER_AUDIO=none '$installer'; echo \$? > '$work/.exit'; sleep 600" ||
    fail "tmux did not start"
tries=100
while [ "$tries" -gt 0 ]; do
    [ "$(tmux -L "$socket" display -p -t view '#{alternate_on}' 2>/dev/null)" = 1 ] && break
    sleep 0.1
    tries=$((tries - 1))
done
sleep 0.5
keys Enter
shows "Full Installation" || fail "no menu"

# Item 1: the information file, first page, with the status line.
keys 1
shows "the puzzle game of falling prisms" || fail "mvk.nfo not shown"
shows "pgup, pgdn to scroll" || fail "no status text"
# PgDn: lines 25 to 47.
keys PageDown
shows "Prisms of seven colours" || fail "PgDn did not show line 25"
hides "the puzzle game of falling prisms" || fail "PgDn left the first page"
shows "slide the prism" || fail "PgDn did not show line 47"
# Down: line 48 comes in at the bottom, line 25 leaves at the top.
keys Down
shows "turn it clockwise" || fail "Down did not show line 48"
hides "Prisms of seven colours" || fail "Down did not scroll"
keys Up
shows "Prisms of seven colours" || fail "Up did not scroll back"
keys PageUp
shows "the puzzle game of falling prisms" || fail "PgUp did not go back to the first page"
keys Escape
shows "Full Installation" || fail "Esc did not bring the menu back"
hides "pgup, pgdn to scroll" || fail "the viewer's status stayed"

# Item 2: the release list.
keys 2
shows "Everything Tellurvane has released" || fail "mvk-rel.lst not shown"
keys PageDown PageDown PageDown PageDown
shows "thanks for watching" || fail "PgDn did not reach the end of the list"
keys Escape
shows "Full Installation" || fail "Esc did not bring the menu back"

# F1: the credits over the menu; the next key, whatever it is, brings the menu back.
keys F1
shows "Tellurvane installer team" || fail "F1 did not show the credits"
keys a
hides "Tellurvane installer team" || fail "a key did not take the credits away"
# The highlight is on item 2 after the release list: Up moves to item 1, Enter opens it.
keys Up Enter
shows "pgup, pgdn to scroll" || fail "Up and Enter did not open item 1"
shows "the puzzle game of falling prisms" || fail "Up and Enter opened the wrong file"
keys Escape
shows "Full Installation" || fail "Esc did not bring the menu back"
# Up from item 1 wraps to item 4, and Enter there leaves the menu.
keys Up Enter

tries=100
while [ "$tries" -gt 0 ] && [ ! -f "$work/.exit" ]; do
    sleep 0.1
    tries=$((tries - 1))
done
[ -f "$work/.exit" ] || fail "the installer did not end"
[ "$(cat "$work/.exit")" = 0 ] || fail "exit code $(cat "$work/.exit")"
echo "PASS"
