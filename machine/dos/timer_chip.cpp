// Waiting by BIOS timing on real-mode DOS: INT 15h, else the BIOS clock ticks.
#include "machine/dos/dos_internal.h"
#include "machine/machine.h"

namespace {

constexpr uint16_t bios_tick_count = 0x6C;

}  // namespace

// INT 15h/86h waits in microseconds; where the BIOS lacks it, BIOS clock ticks of 55 ms do.
void delay_ms(uint16_t ms) {
    uint32_t us = static_cast<uint32_t>(ms) * 1000;
    uint16_t ax = 0x8600;
    uint16_t cx = static_cast<uint16_t>(us >> 16);
    uint16_t dx = static_cast<uint16_t>(us);
    bool carry;
    asm volatile("int $0x15" : "=@ccc"(carry), "+a"(ax), "+c"(cx), "+d"(dx) : : "memory");
    if (!carry || !interrupts_enabled()) return;
    uint16_t ticks = static_cast<uint16_t>((ms + 54) / 55 + 1);
    uint16_t last = far_read16(bios_data_segment, bios_tick_count);
    while (ticks > 0) {
        asm volatile("hlt" ::: "memory");
        uint16_t now = far_read16(bios_data_segment, bios_tick_count);
        if (now != last) {
            last = now;
            --ticks;
        }
    }
}
