// The interrupt vector table of both emulated machines: vectors are tokens standing for the
// start-up handlers, the program's own handlers (00h, 1Bh, 23h, 24h) and the timer entries
// the program makes. Any lock around them is the machine's.
#pragma once

#include <stdint.h>

#include "machine/machine.h"

// Every vector at its start-up handler, no timer entries.
void reset_vectors();
InterruptVector read_vector(uint8_t number);
void write_vector(uint8_t number, InterruptVector vector);
InterruptVector find_timer_entry_vector(bool (*service)(), const InterruptVector* chain);
void install_program_vector_tokens();
void swap_program_vector_tokens();
// Runs what the vector stands for; a handler the machine does not model just returns.
void run_vector(uint8_t number);
bool program_handler_in_force(uint8_t number);

// Defined by the machine: the start-up handler of interrupt 08h (BIOS ticks and EOI), and
// one of the program's own handlers, as the machine stands in for it.
void timer_chip_bios_clock();
void run_program_handler(uint8_t number);
