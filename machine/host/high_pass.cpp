#include "machine/host/high_pass.h"

namespace {

// 1 - 2 pi 10 Hz / 44100 Hz, with 16 fractional bits.
constexpr int64_t pole = 65443;
constexpr int64_t one = 65536;

int16_t to_sample(int64_t value) {
    // Towards zero: an idle chip's output wavers by one step around its offset, and that
    // must come out as silence, not as a one-step hiss.
    const int64_t rounded = value / one;
    if (rounded > 32767) return 32767;
    if (rounded < -32768) return -32768;
    return static_cast<int16_t>(rounded);
}

}  // namespace

void apply_high_pass(HighPass& filter, int16_t* samples, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        const int32_t in = samples[i];
        // The division truncates towards zero, so the state decays to exactly 0.
        filter.previous_out = (static_cast<int64_t>(in - filter.previous_in) * one) +
                              filter.previous_out * pole / one;
        filter.previous_in = in;
        samples[i] = to_sample(filter.previous_out);
    }
}
