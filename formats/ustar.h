// The ustar archive header as the release's extractors read it: 512-byte blocks, octal
// fields, the checksum, and the member's name made into a DOS path that cannot leave the
// destination. Freestanding and header-only, so XTR.EXE (g++ -m16) and the web machine's
// built-in extractor take it as it is.
#pragma once

#include <stdint.h>

constexpr uint16_t ustar_block_size = 512;
constexpr uint16_t ustar_name_field = 0;
constexpr uint16_t ustar_name_width = 100;
constexpr uint16_t ustar_size_field = 124;
constexpr uint16_t ustar_size_width = 12;
constexpr uint16_t ustar_checksum_field = 148;
constexpr uint16_t ustar_checksum_width = 8;
constexpr uint16_t ustar_type_field = 156;
constexpr uint16_t ustar_magic_field = 257;
constexpr uint16_t ustar_prefix_field = 345;
constexpr uint16_t ustar_prefix_width = 155;

// Leading blanks, octal digits, then only blanks or NULs to the field's end; at least one
// digit, and no value past 31 bits.
inline bool read_octal_field(const uint8_t* field, uint16_t width, uint32_t* value) {
    uint32_t v = 0;
    uint16_t i = 0;
    while (i < width && field[i] == ' ') ++i;
    bool digits = false;
    for (; i < width && field[i] >= '0' && field[i] <= '7'; ++i) {
        if (v > 0x0FFFFFFF) return false;
        v = v * 8 + (field[i] - '0');
        digits = true;
    }
    for (; i < width; ++i)
        if (field[i] != ' ' && field[i] != 0) return false;
    *value = v;
    return digits;
}

// The stored sum is of the header's bytes with the checksum field taken as blanks.
inline bool ustar_checksum_ok(const uint8_t* header) {
    uint32_t stored;
    if (!read_octal_field(header + ustar_checksum_field, ustar_checksum_width, &stored))
        return false;
    uint32_t sum = 0;
    for (uint16_t i = 0; i < ustar_block_size; ++i) {
        const bool in_field =
            i >= ustar_checksum_field && i < ustar_checksum_field + ustar_checksum_width;
        sum += in_field ? ' ' : header[i];
    }
    return sum == stored;
}

inline bool is_ustar_end_block(const uint8_t* block) {
    for (uint16_t i = 0; i < ustar_block_size; ++i)
        if (block[i]) return false;
    return true;
}

// A header whose magic is "ustar" and whose checksum holds.
inline bool is_ustar_header(const uint8_t* header) {
    const uint8_t magic[] = {'u', 's', 't', 'a', 'r'};
    for (int i = 0; i < 5; ++i)
        if (header[ustar_magic_field + i] != magic[i]) return false;
    return ustar_checksum_ok(header);
}

// member := prefix \ name, with DOS separators, in capacity bytes with its NUL. False for a
// name that does not fit or would leave the destination: empty, absolute, with a drive or a
// ".." part. A directory entry's trailing '/' is dropped. member is a string however it ends.
inline bool make_ustar_member_path(const uint8_t* header, char* member, uint16_t capacity) {
    if (capacity == 0) return false;
    uint16_t n = 0;
    auto put = [&](char c) {
        if (n + 1 >= capacity) return false;
        member[n++] = c;
        member[n] = 0;
        return true;
    };
    member[0] = 0;
    const char* parts[2] = {reinterpret_cast<const char*>(header + ustar_prefix_field),
                            reinterpret_cast<const char*>(header + ustar_name_field)};
    const uint16_t widths[2] = {ustar_prefix_width, ustar_name_width};
    for (int k = 0; k < 2; ++k) {
        if (parts[k][0] == 0) continue;
        if (n > 0 && member[n - 1] != '\\' && !put('\\')) return false;
        for (uint16_t i = 0; i < widths[k] && parts[k][i]; ++i) {
            const char c = parts[k][i] == '/' ? '\\' : parts[k][i];
            if (c == ':' || !put(c)) return false;
        }
    }
    while (n > 0 && member[n - 1] == '\\') --n;
    member[n] = 0;
    if (n == 0 || member[0] == '\\') return false;
    for (uint16_t i = 0; i < n; ++i) {
        const bool starts = i == 0 || member[i - 1] == '\\';
        if (starts && member[i] == '.' && member[i + 1] == '.' &&
            (member[i + 2] == '\\' || member[i + 2] == 0))
            return false;
    }
    return true;
}
