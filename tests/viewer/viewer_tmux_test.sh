#!/bin/sh
# The real installer in a real terminal: menu items 1 and 2 show the demo release's text
# files, the arrows and the page keys move through them, and Esc goes back to the menu.
#
#   viewer_tmux_test.sh INSTALLER DEMO_RELEASE
set -u
installer=$1
release=$2

. "$(dirname "$0")/../support/tmux.sh"
tmux_begin viewer-test
cp -R "$release/." "$work/"

# Polls the pane until it shows the text, or no longer shows it.
appears() { poll "shows \"$1\"" 10; }
goes() { poll "! shows \"$1\"" 10; }
keys() { t send-keys -t "$session" "$@"; }

t new-session -d -s "$session" -x 80 -y 25 \
    "cd '$work' && INSTALLER_AUDIO=none '$installer'; echo \$? > '$work/.exit'; sleep 600" || {
    stop "tmux did not start"
}
wait_for in_alternate "the alternate screen" 10 || tmux_end
sleep 0.5
keys Enter
appears "Full Installation" || stop "no menu"

# Item 1: the information file, first page, with the status line.
keys 1
appears "the puzzle game of falling prisms" || stop "mvk.nfo not shown"
appears "pgup, pgdn to scroll" || stop "no status text"
# PgDn: lines 25 to 47.
keys PageDown
appears "Prisms of seven colours" || stop "PgDn did not show line 25"
goes "the puzzle game of falling prisms" || stop "PgDn left the first page"
appears "slide the prism" || stop "PgDn did not show line 47"
# Down: line 48 comes in at the bottom, line 25 leaves at the top.
keys Down
appears "turn it clockwise" || stop "Down did not show line 48"
goes "Prisms of seven colours" || stop "Down did not scroll"
keys Up
appears "Prisms of seven colours" || stop "Up did not scroll back"
keys PageUp
appears "the puzzle game of falling prisms" || stop "PgUp did not go back to the first page"
keys Escape
appears "Full Installation" || stop "Esc did not bring the menu back"
goes "pgup, pgdn to scroll" || stop "the viewer's status stayed"

# Item 2: the release list.
keys 2
appears "Everything Tellurvane has released" || stop "mvk-rel.lst not shown"
keys PageDown PageDown PageDown PageDown
appears "thanks for watching" || stop "PgDn did not reach the end of the list"
keys Escape
appears "Full Installation" || stop "Esc did not bring the menu back"

# F1: the credits over the menu; the next key, whatever it is, brings the menu back.
keys F1
appears "Tellurvane installer team" || stop "F1 did not show the credits"
keys a
goes "Tellurvane installer team" || stop "a key did not take the credits away"
# The highlight is on item 2 after the release list: Up moves to item 1, Enter opens it.
keys Up Enter
appears "pgup, pgdn to scroll" || stop "Up and Enter did not open item 1"
appears "the puzzle game of falling prisms" || stop "Up and Enter opened the wrong file"
keys Escape
appears "Full Installation" || stop "Esc did not bring the menu back"
# Up from item 1 wraps to item 4, and Enter there leaves the menu.
keys Up Enter

wait_for "[ -f '$work/.exit' ]" "the installer to end" 10 || tmux_end
[ "$(cat "$work/.exit")" = 0 ] || fail "exit code $(cat "$work/.exit")"
tmux_end
