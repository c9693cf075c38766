// The output stage of a sound card: a first-order high-pass at about 10 Hz, as the coupling
// capacitor of a card's line output makes it. It takes the chip's DC offset out of what is
// heard and written; digital silence stays exactly 0.
#pragma once

#include <cstddef>
#include <cstdint>

struct HighPass {
    int32_t previous_in = 0;
    int64_t previous_out = 0;  // 16 fractional bits
};

// Filters the samples in place, carrying the state from the previous call.
void apply_high_pass(HighPass& filter, int16_t* samples, size_t count);
