// ENDTYPE.EXE, a child program that ends the ways DOS tells apart in AH of INT 21h 4Dh. Its
// command tail's first letter: R stays resident (AH 3, keeping its PSP only), K reads a key
// through DOS and ends with its character as the exit code, anything else ends normally
// with code 0.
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
