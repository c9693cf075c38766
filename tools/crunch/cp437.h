// Code page 437 and Unicode: the glyph of each byte, and the byte of a glyph. Host-only.
#pragma once

#include <cstdint>
#include <string>

namespace cp437 {

// The Unicode code point shown for each byte; 0 to 31 are the control codes themselves.
inline char32_t glyph(uint8_t byte) {
    static const char16_t high[128] = {
        0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8,
        0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2,
        0x00FB, 0x00F9, 0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1,
        0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD,
        0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562,
        0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534,
        0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560,
        0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
        0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393,
        0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6,
        0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248, 0x00B0,
        0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0};
    if (byte == 0x7F) return 0x2302;
    if (byte < 0x80) return byte;
    return high[byte - 0x80];
}

// The byte showing code point c, or -1 when no byte does. DEL and the house sign both give 7Fh.
inline int byte_of(char32_t c) {
    if (c < 0x80) return static_cast<int>(c);
    for (int b = 0x80; b < 0x100; ++b)
        if (glyph(static_cast<uint8_t>(b)) == c) return b;
    if (c == 0x2302) return 0x7F;
    return -1;
}

// Decodes one UTF-8 sequence at s[i], advancing i; -1 for a malformed one (i still advances).
inline long next_code_point(const std::string& s, size_t& i) {
    unsigned char b = static_cast<unsigned char>(s[i++]);
    if (b < 0x80) return b;
    int extra = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : b >= 0xC0 ? 1 : -1;
    if (extra < 0) return -1;
    long c = b & (0x3F >> extra);
    for (int k = 0; k < extra; ++k) {
        if (i >= s.size()) return -1;
        unsigned char n = static_cast<unsigned char>(s[i]);
        if ((n & 0xC0) != 0x80) return -1;
        c = (c << 6) | (n & 0x3F);
        ++i;
    }
    return c;
}

// UTF-8 text to code page 437 bytes; false when a character has no byte.
inline bool from_utf8(const std::string& s, std::string& out) {
    out.clear();
    for (size_t i = 0; i < s.size();) {
        long c = next_code_point(s, i);
        int b = c < 0 ? -1 : byte_of(static_cast<char32_t>(c));
        if (b < 0) return false;
        out.push_back(static_cast<char>(b));
    }
    return true;
}

}  // namespace cp437
