// The host machine's child programs (INT 21h 4B00h, 4Dh): a DOS command tail split into
// arguments, handles 0..2 wired to the child's descriptors (a pipe back to the console where
// handle 1 or 2 is the console, a pipe fed from the keyboard where handle 0 is), the child
// started without a shell in a process group of its own and waited for. Nothing of that
// group outlives the child's turn: what is left of it when the child exits is ended.
#pragma once

#include <sys/types.h>

// No child running, last exit code 0.
void dos_process_attach();
// The child dos_exec is waiting for, or 0. It leads a process group of its own.
pid_t host_running_child();
// Ctrl-Break while a child runs: SIGINT to its whole process group (continued, should it be
// stopped), SIGTERM on the second, SIGKILL on the third and later; its end then counts as
// one by Ctrl-C. False when no child runs.
bool host_interrupt_running_child();
// Is a child running that reads its console input (not yet ended by Ctrl-Z)? Ctrl-Z is that
// input's end then, and suspends the installer otherwise.
bool host_child_reads_console();
// The installer is ending while a child runs: SIGTERM to the child's process group, SIGKILL
// to whatever of it is left after a short grace. Async-signal-safe, for the handlers of the
// signals that end the installer; does nothing when no child runs.
void host_end_running_child();
// Passes a stop (SIGTSTP) or continue (SIGCONT) on to the running child's process group.
// Async-signal-safe.
void host_signal_running_child(int sig);

// The terminal's part in a child's run, given by the terminal front end; without one a
// child runs as it would under any program without a terminal.
struct HostChildTerminal {
    void (*before_child)();  // keeps what the child may change (the window title)
    // After each child: the terminal back if the child had it, what the screen depends on
    // sent again.
    void (*after_child)();
    // A process of the child's group is stopped: it touched the terminal from the background.
    // Gives the terminal to the group in the user's own modes; false when it cannot (the
    // installer is not in the foreground itself).
    bool (*lend_to)(pid_t group);
    bool (*lent)();  // does the child's group still have it?
    // The group stopped again while it had the terminal (Ctrl-Z there): the terminal back,
    // then the installer stops with the whole job as on its own Ctrl-Z.
    void (*take_back_and_stop)();
};
void host_set_child_terminal(const HostChildTerminal* terminal);
