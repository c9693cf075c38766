// The host machine's child programs (INT 21h 4B00h, 4Dh): a DOS command tail split into
// arguments, handles 0..2 wired to the child's descriptors (a pipe back to the console where
// handle 1 or 2 is the console, a pipe fed from the keyboard where handle 0 is), the child
// started without a shell in a process group of its own and waited for.
#pragma once

#include <sys/types.h>

// No child running, last exit code 0.
void dos_process_attach();
// The child dos_exec is waiting for, or 0. It leads a process group of its own.
pid_t host_running_child();
// Ctrl-Break while a child runs: SIGINT to its whole process group (continued, should it be
// stopped); its end then counts as one by Ctrl-C. False when no child runs.
bool host_interrupt_running_child();
// The installer is ending while a child runs: SIGTERM to the child's process group, SIGKILL
// to whatever of it is left after a short grace. Async-signal-safe, for the handlers of the
// signals that end the installer; does nothing when no child runs.
void host_end_running_child();
// Passes a stop (SIGTSTP) or continue (SIGCONT) on to the running child's process group.
// Async-signal-safe.
void host_signal_running_child(int sig);
