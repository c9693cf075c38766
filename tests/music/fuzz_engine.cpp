// libFuzzer target: arbitrary bytes as a RAD module for the note and effect engine. Built
// with the engine alone; opl_write here checks each write instead of driving a card.
#include "tests/music/fuzz_engine.h"

#include <cstdio>
#include <cstdlib>

#include "music/player.h"
#include "music/rad_engine.h"

namespace {

uint32_t writes_this_tick = 0;
FuzzEngineRun current;
int current_tick = 0;

bool engine_register(uint8_t reg) {
    const uint8_t by_channel[] = {opl_frequency_low, opl_key_block, opl_feedback_connection};
    for (uint8_t base : by_channel)
        if (reg >= base && reg <= base + 8) return true;
    const uint8_t group = reg & opl_group_mask;
    const uint8_t slot = reg & 0x1F;
    if (group != opl_operator_flags && group != opl_operator_level && group != opl_attack_decay &&
        group != opl_sustain_release && group != opl_wave_select)
        return false;
    if (group == opl_sustain_release && reg > opl_sustain_release + 0x15) return false;
    return slot <= 0x15 && (slot & 0x07) < 6;
}

// Keeps the first finding only: later writes may follow from it.
void note(const char* what, uint8_t reg, uint8_t value) {
    if (current.finding) return;
    current.finding = what;
    current.reg = reg;
    current.value = value;
    current.tick = current_tick;
}

}  // namespace

void opl_write(uint8_t reg, uint8_t value) {
    if (!engine_register(reg)) note("write to a register the chip does not have", reg, value);
    if (reg >= 0xB0 && reg <= 0xB8 && (value & 0xC0)) note("F-number past 10 bits", reg, value);
    // Nine channels, each at most a key-off, an instrument and its pitch, and its slides.
    if (++writes_this_tick > 9 * 20) note("runaway tick", reg, value);
    ++current.writes;
}

FuzzEngineRun fuzz_engine_run(const uint8_t* data, size_t size, int ticks) {
    if (size > 0xFFFF) size = 0xFFFF;
    current = FuzzEngineRun{};
    current_tick = 0;
    rad_load(data, static_cast<uint16_t>(size));
    for (current_tick = 1; current_tick <= ticks && !current.finding; ++current_tick) {
        writes_this_tick = 0;
        rad_tick();
    }
    return current;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const FuzzEngineRun run = fuzz_engine_run(data, size, 3000);
    if (run.finding) {
        // libFuzzer keeps the input when the target aborts.
        std::fprintf(stderr, "fuzz_engine: %s (register %02Xh, value %02Xh) at tick %d\n",
                     run.finding, run.reg, run.value, run.tick);
        std::abort();
    }
    return 0;
}
