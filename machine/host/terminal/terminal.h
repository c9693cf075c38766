// The terminal front end of the real-time host machine: draws video memory through the DAC
// into the user's terminal and turns what is typed there into BIOS keystrokes.
//
// Two threads of its own: one draws (it wakes on a change of video memory, cursor or DAC, or
// at the next blink, and sends at most one update per frame, taken halfway through the
// frame), one reads the terminal (keys, and the signals that want a redraw). Neither spins.
// The terminal is put back as it was on every way out: the exit hook, the terminating and
// fatal signals (a running child's process group ended, restore, then the signal's own end),
// and SIGTSTP (restore, stop the whole job; set up and redraw on SIGCONT in the foreground).
// SIGTTOU is blocked in every handover, and the stops and continues are taken by the thread
// that starts the terminal alone (the caller blocks them in the threads it starts). After
// leaving the alternate screen the last screen's text is printed, so that the farewell or
// the error report stays readable, as on a DOS console.
//
// Ctrl-Z typed stops the job as a terminal's suspend key would, unless a child's console input
// takes it. Around each child it keeps the window title and sends the screen's modes again;
// a child stopped for touching the terminal from the background is lent the terminal, in the
// user's modes, until it ends.
#pragma once

#include <cstdint>
#include <string>

struct TerminalConfig {
    int fd = -1;  // the terminal to own; -1 opens /dev/tty
    bool handle_signals = true;
    // From the environment when not forced (INSTALLER_COLORS, COLORTERM, TERM).
    const char* color_mode = nullptr;  // "24bit", "256" or "16"
};

// Sets the terminal up and starts drawing; registers the restore as an exit hook. False with
// a message when there is no terminal to own.
bool terminal_start(const TerminalConfig& config, std::string* error);
// Stops both threads and restores the terminal; the exit hook. Safe to call twice.
void terminal_stop();

struct TerminalStats {
    uint64_t updates;  // frames in which bytes were sent
    uint64_t bytes;
};
TerminalStats terminal_stats();
