// The host machine's child programs (INT 21h 4B00h, 4Dh): a DOS command tail split into
// arguments, handles 0..2 wired to the child's descriptors (a pipe back to the console where a
// handle is the console), the child started without a shell and waited for.
#pragma once

#include <sys/types.h>

// No child running, last exit code 0.
void dos_process_attach();
// The child dos_exec is waiting for, or 0.
pid_t host_running_child();
