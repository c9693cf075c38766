// The BIOS keyboard (INT 16h) and Ctrl-Break on real-mode DOS.
#include "machine/dos/dos_internal.h"
#include "machine/machine.h"

namespace {

constexpr uint16_t bios_key_head = 0x1A;
constexpr uint16_t bios_key_tail = 0x1C;

}  // namespace

bool bios_key_available() {
    uint16_t ax = 0x0100;
    bool empty;
    asm volatile("int $0x16" : "=@ccz"(empty), "+a"(ax) : : "memory");
    return !empty;
}

// Polls and halts until the next interrupt in between, so a pending break ends the wait too.
uint16_t bios_read_key() {
    for (;;) {
        if (break_flag) return 0;
        if (bios_key_available()) break;
        if (interrupts_enabled()) asm volatile("hlt" ::: "memory");
    }
    uint16_t ax = 0x0000;
    asm volatile("int $0x16" : "+a"(ax) : : "memory");
    return ax;
}

// Empties the BIOS buffer itself: reading keys until none is left could wait on keys that a
// resident program feeds through INT 16h.
void bios_flush_keys() {
    bool enabled = interrupts_enabled();
    asm volatile("cli" ::: "memory");
    far_write16(bios_data_segment, bios_key_head, far_read16(bios_data_segment, bios_key_tail));
    if (enabled) asm volatile("sti" ::: "memory");
}

bool break_pending() {
    return break_flag != 0;
}
void clear_break() {
    break_flag = 0;
}
