// What the DOS programs of this machine (the installer, the extractor and the test programs)
// need beyond machine.h. Each program defines dos_main and divide_error; start.S calls them.
#pragma once

#include <stddef.h>
#include <stdint.h>

extern "C" {
[[noreturn]] void dos_main();
// Runs on a division error, on the program's own stack.
[[noreturn]] void divide_error();

void* memcpy(void* destination, const void* source, size_t count);
void* memmove(void* destination, const void* source, size_t count);
void* memset(void* destination, int value, size_t count);
int memcmp(const void* a, const void* b, size_t count);
}

// The program's PSP segment and its bytes (the command tail is at 80h).
uint16_t dos_psp_segment();
uint8_t dos_psp_byte(uint16_t offset);

// A word anywhere in the first megabyte.
uint16_t far_peek16(uint16_t segment, uint16_t offset);
void far_poke16(uint16_t segment, uint16_t offset, uint16_t value);
