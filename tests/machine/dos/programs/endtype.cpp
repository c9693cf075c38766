// ENDTYPE.EXE, a child program that ends the ways DOS tells apart in AH of INT 21h 4Dh. Its
// command tail's first letter: R stays resident (AH 3, keeping its PSP only), K reads a key
// through DOS and ends with its character as the exit code, M N stays resident holding all
// conventional memory but N paragraphs (exit code 1 when there are not that many), anything
// else ends normally with code 0.
#include "common.h"

extern "C" {

void dos_main() {
    uint8_t length = dos_psp_byte(0x80);
    uint8_t mode = 0;
    for (uint8_t i = 0; i < length && mode == 0; ++i) {
        uint8_t c = dos_psp_byte(static_cast<uint16_t>(0x81 + i));
        if (c != ' ') mode = c;
    }
    if (mode == 'R') {
        asm volatile("int $0x21" : : "a"(0x3100), "d"(0x10) : "memory");
    }
    if (mode == 'M') {
        uint16_t leave = 0;
        for (uint8_t i = 0; i < length; ++i) {
            uint8_t c = dos_psp_byte(static_cast<uint16_t>(0x81 + i));
            if (c >= '0' && c <= '9') leave = static_cast<uint16_t>(leave * 10 + (c - '0'));
        }
        // The failed request gives the largest free block in BX.
        uint16_t bx = 0xFFFF;
        uint16_t ax = 0x4800;
        asm volatile("int $0x21" : "+a"(ax), "+b"(bx) : : "memory", "cc");
        // What is taken from the largest block leaves `leave` after its own control block.
        // Our block then shrinks to its PSP: the hole below is too small for any program.
        if (bx < leave + 1u) dos_exit(1);
        const uint16_t take = static_cast<uint16_t>(bx - leave - 1);
        if (take > 0) {
            ax = 0x4800;
            bx = take;
            asm volatile("int $0x21" : "+a"(ax), "+b"(bx) : : "memory", "cc");
        }
        asm volatile("int $0x21" : : "a"(0x3100), "d"(0x10) : "memory");
    }
    if (mode == 'K') {
        uint16_t ax = 0x0100;
        asm volatile("int $0x21" : "+a"(ax) : : "memory");
        dos_exit(static_cast<uint8_t>(ax));
    }
    dos_exit(0);
}

void divide_error() {
    dos_exit(3);
}
}
