// Small helpers of the DOS test programs.
#pragma once

#include "machine/dos/dos_support.h"
#include "machine/machine.h"

inline uint16_t z_length(const char* z) {
    uint16_t n = 0;
    while (z[n]) ++n;
    return n;
}

// A text being built: decimal and hexadecimal numbers and words.
struct Line {
    char text[256];
    uint16_t length = 0;
    void put(char c) {
        if (length < sizeof text) text[length++] = c;
    }
    void put(const char* z) {
        while (*z) put(*z++);
    }
    void decimal(uint32_t v) {
        char digits[10];
        int n = 0;
        do {
            digits[n++] = static_cast<char>('0' + v % 10);
            v /= 10;
        } while (v);
        while (n) put(digits[--n]);
    }
    void hex(uint32_t v, int width) {
        for (int shift = (width - 1) * 4; shift >= 0; shift -= 4)
            put("0123456789ABCDEF"[(v >> shift) & 15]);
    }
};

// Appends the text to a file, creating it if needed.
inline void append_to_file(const char* name, const Line& line) {
    uint16_t handle;
    if (dos_open(name, open_write, &handle) != 0 && dos_create(name, 0, &handle) != 0) return;
    uint32_t end;
    dos_seek(handle, 0, 2, &end);
    uint16_t done;
    dos_write(handle, line.text, line.length, &done);
    dos_close(handle);
}
