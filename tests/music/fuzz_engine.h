// The engine fuzz entry, shared by the libFuzzer target and its plain test.
#pragma once

#include <stddef.h>
#include <stdint.h>

// Loads `size` bytes as a module and runs `ticks` ticks; aborts on a write the engine must
// never make (a register the chip does not have, F-number bits past 10, a runaway tick).
// Returns the number of register writes.
uint32_t fuzz_engine_run(const uint8_t* data, size_t size, int ticks);
