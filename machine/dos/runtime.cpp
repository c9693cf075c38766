// The few library routines the compiler calls on its own.
#include "machine/dos/dos_support.h"

extern "C" {

// Copies upwards, so overlapping blocks come out right only when the destination is the lower one.
void* memcpy(void* destination, const void* source, size_t count) {
    auto* d = static_cast<uint8_t*>(destination);
    auto* s = static_cast<const uint8_t*>(source);
    while (count--) *d++ = *s++;
    return destination;
}

void* memmove(void* destination, const void* source, size_t count) {
    auto* d = static_cast<uint8_t*>(destination);
    auto* s = static_cast<const uint8_t*>(source);
    // The direction keeps source bytes from being overwritten before they are read: upwards when
    // the destination is lower, otherwise from the last byte down. Moving 3 bytes up by one copies
    // byte 2 first.
    if (d < s) {
        while (count--) *d++ = *s++;
    } else {
        while (count--) d[count] = s[count];
    }
    return destination;
}

void* memset(void* destination, int value, size_t count) {
    auto* d = static_cast<uint8_t*>(destination);
    while (count--) *d++ = static_cast<uint8_t>(value);
    return destination;
}

int memcmp(const void* a, const void* b, size_t count) {
    auto* p = static_cast<const uint8_t*>(a);
    auto* q = static_cast<const uint8_t*>(b);
    for (; count; --count, ++p, ++q) {
        // The bytes are compared unsigned, so 80h ranks above 7Fh.
        if (*p != *q) return *p - *q;
    }
    return 0;
}

// The text reader's scan for line ends.
void* memchr(const void* block, int value, size_t count) {
    auto* p = static_cast<const uint8_t*>(block);
    for (; count; --count, ++p) {
        // The value is cut to a byte first, so -1 finds FFh.
        if (*p == static_cast<uint8_t>(value)) return const_cast<uint8_t*>(p);
    }
    return nullptr;
}

}  // extern "C"
