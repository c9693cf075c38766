// Waiting by BIOS timing on real-mode DOS: INT 15h, else the BIOS clock ticks.
#include "machine/dos/dos_internal.h"
#include "machine/machine.h"

namespace {

constexpr uint16_t bios_tick_count = 0x6C;
// INT 15h/86h takes CX:DX microseconds, but some BIOSes (and emulators) mishandle a count
// with CX non-zero, so each call waits less than 65,536 us.
constexpr uint16_t longest_bios_wait_us = 50000;

// False when the BIOS has no wait service.
bool bios_wait_us(uint16_t us) {
    uint16_t ax = 0x8600;
    uint16_t cx = 0;
    uint16_t dx = us;
    bool carry;
    asm volatile("int $0x15" : "=@ccc"(carry), "+a"(ax), "+c"(cx), "+d"(dx) : : "memory");
    return !carry;
}

void wait_ticks(uint16_t ms) {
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

}  // namespace

// Where the BIOS lacks the microsecond wait, BIOS clock ticks of 55 ms do.
void delay_ms(uint16_t ms) {
    uint32_t left_us = static_cast<uint32_t>(ms) * 1000;
    while (left_us > 0) {
        uint16_t piece =
            left_us > longest_bios_wait_us ? longest_bios_wait_us : static_cast<uint16_t>(left_us);
        if (!bios_wait_us(piece)) {
            if (interrupts_enabled()) wait_ticks(static_cast<uint16_t>((left_us + 999) / 1000));
            return;
        }
        left_us -= piece;
    }
}
