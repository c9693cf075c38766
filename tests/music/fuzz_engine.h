// The engine fuzz entry, shared by the libFuzzer target and its plain test.
#pragma once

#include <stddef.h>
#include <stdint.h>

// How a run went: the writes made and the first write the engine must never make, if any.
struct FuzzEngineRun {
    uint32_t writes = 0;
    const char* finding = nullptr;  // a register the chip does not have, an F-number past 10
                                    // bits, a runaway tick; the run stops there
    uint8_t reg = 0;
    uint8_t value = 0;
    int tick = 0;
};

// Loads `size` bytes as a module and runs `ticks` ticks under the checks.
FuzzEngineRun fuzz_engine_run(const uint8_t* data, size_t size, int ticks);
