#!/bin/sh
# Names and keys as users type them, on the real binary in a real terminal: a destination with
# a blank and a letter beyond ASCII made as UTF-8 and handed to the extractor whole, the
# farewell's command pasted into the shell that started the installer, a character code page
# 437 lacks, an extractor in a folder of the release, a name typed in another case than its
# folder, release folders named like DOS devices, the exit codes of what cannot be done.
#
#   names_tmux_test.sh INSTALLER DEMO_RELEASE MKINSTALL
set -u
installer=$1
release=$2
mkinstall=$3
. "$(dirname "$0")/../support/tmux.sh"
tmux_begin names-test

keys() { t send-keys -t "$session" "$@"; }
typed() { t send-keys -t "$session" -l "$1"; }

# A shell in a session of its own, in folder $1, as a user has it; the installer is started
# from it.
shells=0
start_shell() {
    shells=$((shells + 1))
    session=s$shells
    t new-session -d -s "$session" -x 80 -y 25 "cd '$1' && PS1='prompt> ' exec sh" ||
        stop "tmux did not start"
    wait_for "shows 'prompt>'" "the shell's prompt" 10
}

# Starts the installer from the shell with the given settings; Enter at the title, then
# menu item 3 and the destination prompt.
install_from_shell() {
    typed "$1 INSTALLER_AUDIO=none '$installer'; echo \"exit=\$?\""
    keys Enter
    wait_for in_alternate "the alternate screen" 10 || return 1
    sleep 0.5
    keys Enter
    wait_for "shows 'Full Installation'" "the menu" 15 || return 1
    keys 3
    wait_for "shows 'Destination'" "the destination prompt" 10
}

ended_with() {
    wait_for "shows 'exit=$1'" "exit code $1" 30
}

# The command between "Type '" and "' To Start" on the farewell's line.
farewell_command() {
    pane | sed -n "s/^Type '\(.*\)' To Start .*/\1/p"
}

# --- A destination with a blank and a letter beyond ASCII; the farewell's command pasted ---
mkdir "$work/rel"
cp -R "$release/." "$work/rel/"
start_shell "$work/rel"
t pipe-pane -t "$session" -o "cat >> '$work/bytes'"
install_from_shell "" || stop "no destination prompt"
typed "My Café"
sleep 0.3
bells=$(tr -cd '\007' <"$work/bytes" | wc -c)
typed "€"
poll "[ \$(tr -cd '\\007' <'$work/bytes' | wc -c) -gt $bells ]" 5 ||
    fail "a character code page 437 lacks gave no beep"
shows "My Café€" && fail "a character code page 437 lacks was echoed"
keys Enter
ended_with 0
wait_for "shows \"Type 'cd 'My Café' && ./quorbx' To Start QUORBELIX Demo ...\"" "the farewell" 5
[ -f "$work/rel/My Café/quorbx" ] || fail "the destination is not 'My Café' in UTF-8"
[ -d "$work/rel/My" ] && fail "the destination was split at its blank"
command=$(farewell_command)
[ "$command" = "cd 'My Café' && ./quorbx" ] || fail "farewell command: $command"
typed "$command"
keys Enter
wait_for "shows 'the demo is installed and running'" "the pasted command to start the program" 10
t pipe-pane -t "$session"

# --- An extractor in a folder of the release; a destination typed in another case ---------
mkdir "$work/tools-rel"
cp -R "$release/." "$work/tools-rel/"
mkdir "$work/tools-rel/tools" "$work/tools-rel/game"
mv "$work/tools-rel/xtr.exe" "$work/tools-rel/tools/xtr.exe"
"$mkinstall" create -o "$work/tools-rel/install.dat" -t "tools/xtr -e %f -o %d" \
    -p "QUORBELIX Demo" -s QUORBX DEMO1.TAR DEMO2.TAR 2>/dev/null ||
    fail "mkinstall refused an extractor in a folder of the release"
start_shell "$work/tools-rel"
install_from_shell "" || stop "no destination prompt"
typed "GAME/sub"
keys Enter
ended_with 0
wait_for "shows \"Type 'cd game/sub && ./quorbx'\"" "the farewell naming the folder as spelt" 5
[ -f "$work/tools-rel/game/sub/quorbx" ] || fail "tools/xtr did not unpack into game/sub"

# --- A release in a folder named like a DOS device ----------------------------------------
mkdir -p "$work/con/nul.old"
cp -R "$release/." "$work/con/nul.old/"
start_shell "$work/con/nul.old"
install_from_shell "" || stop "no destination prompt"
typed "inst"
keys Enter
ended_with 0
[ -f "$work/con/nul.old/inst/quorbx" ] || fail "a release in con/nul.old did not install"

# --- The viewer: a line end skipped only after a line that filled its row -----------------
mkdir "$work/view"
cp -R "$release/." "$work/view/"
printf 'L1\r\nAB\b\b\r\nL3\r\n\032' >"$work/view/mvk.nfo"
printf 'M1\r\n\n\r\n\r\nM4\r\n\032' >"$work/view/mvk-rel.lst"
start_shell "$work/view"
typed "INSTALLER_AUDIO=none '$installer'; echo \"exit=\$?\""
keys Enter
wait_for in_alternate "the alternate screen" 10
sleep 0.5
keys Enter
wait_for "shows 'Full Installation'" "the menu" 15
# Screen row N (from 0) of the pane, trailing blanks cut.
row() { pane | sed -n "$(($1 + 1))p" | sed 's/ *$//'; }
keys 1
wait_for "[ \"\$(row 3)\" = L3 ]" "L3 on its own row below AB" 10
[ "$(row 1)" = L1 ] && [ "$(row 2)" = AB ] || fail "backspaced line: $(row 1) / $(row 2) / $(row 3)"
keys Escape
wait_for "shows 'Full Installation'" "the menu again" 10
keys 2
# The LF line takes two rows, so the page is drawn one row up: M1 is out of view.
wait_for "[ \"\$(row 4)\" = M4 ]" "M4 below the empty line" 10
[ -z "$(row 1)$(row 2)$(row 3)" ] || fail "the empty line after the LF line: $(row 1)/$(row 2)/$(row 3)"
keys Escape Escape
ended_with 0

# --- What cannot be done ends with exit code 1, said where it can be read ------------------
mkdir "$work/no-script"
cp -R "$release/." "$work/no-script/"
rm "$work/no-script/install.dat"
start_shell "$work/no-script"
install_from_shell "" || stop "no destination prompt"
typed "inst"
keys Enter
ended_with 1
[ -d "$work/no-script/inst" ] || fail "the destination made before install.dat was missed"

for setting in "INSTALLER_AUDIO=wav:/nonexistent/x.wav" "INSTALLER_OPL_CAPTURE=/nonexistent/x.dro"; do
    start_shell "$work/rel"
    typed "$setting '$installer'; echo \"exit=\$?\""
    keys Enter
    ended_with 1
    wait_for "shows 'cannot create /nonexistent/x.'" "the message for $setting" 5
    [ "$(format '#{alternate_on}')" = 0 ] || fail "$setting: the screen was taken"
done

tmux_end
