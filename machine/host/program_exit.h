// The host machine's way out (INT 21h 4Ch): the timer stops, the exit hooks run latest first
// (terminal restore, audio stop), then the process ends, or the harness takes over.
#pragma once

// No exit hooks.
void program_exit_attach();
