// The program's end on real-mode DOS (INT 21h 4Ch).
#include "machine/dos/dos_internal.h"
#include "machine/machine.h"

void dos_exit(uint8_t code) {
    // DOS restores 22h to 24h from the PSP, not 00h and 1Bh: those would point into freed
    // memory.
    if (program_vectors_in_force()) swap_program_vectors();
    uint16_t ax = static_cast<uint16_t>(0x4C00 | code);
    asm volatile("int $0x21" : : "a"(ax) : "memory");
    __builtin_unreachable();
}

// The program is one segment from the start of its image: an address is its own offset.
uint32_t code_location(uintptr_t address) {
    return static_cast<uint16_t>(address);
}
