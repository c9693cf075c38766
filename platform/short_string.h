// A counted string of capacity N: one length byte, then N bytes of which the first `length`
// are the text. It occupies N + 1 bytes in memory and in files.
#pragma once

#include <stdint.h>

template <unsigned N>
struct ShortString {
    static_assert(N >= 1 && N <= 255);
    uint8_t length;
    char text[N];
};
static_assert(sizeof(ShortString<255>) == 256);
static_assert(sizeof(ShortString<12>) == 13);

// Length of a zero-terminated text.
inline uint16_t text_length(const char* z) {
    uint16_t n = 0;
    while (z[n] != 0) ++n;
    return n;
}

// Sets s to the first N characters of (chars, count).
template <unsigned N>
void short_string_set(ShortString<N>& s, const char* chars, uint16_t count) {
    if (count > N) count = N;
    for (uint16_t i = 0; i < count; ++i) s.text[i] = chars[i];
    s.length = static_cast<uint8_t>(count);
}

template <unsigned N>
void short_string_set(ShortString<N>& s, const char* z) {
    short_string_set(s, z, text_length(z));
}

// Appends what fits of (chars, count); a join keeps at most N characters.
template <unsigned N>
void short_string_append(ShortString<N>& s, const char* chars, uint16_t count) {
    for (uint16_t i = 0; i < count && s.length < N; ++i) s.text[s.length++] = chars[i];
}

template <unsigned N, unsigned M>
void short_string_append(ShortString<N>& s, const ShortString<M>& t) {
    short_string_append(s, t.text, t.length);
}

// Copies the text into a zero-terminated buffer of `size` bytes (cut to size - 1).
template <unsigned N>
void short_string_to_z(const ShortString<N>& s, char* out, uint16_t size) {
    uint16_t n = s.length;
    if (n > size - 1) n = size - 1;
    for (uint16_t i = 0; i < n; ++i) out[i] = s.text[i];
    out[n] = 0;
}
