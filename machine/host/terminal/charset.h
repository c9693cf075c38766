// The character set the terminal is written in: UTF-8, or the locale's own 8-bit set (Latin-1,
// KOI8-R, ...), where each glyph of the screen goes out as that set's byte and, where the set
// lacks it, as the nearest ASCII character. Multibyte sets other than UTF-8 draw many glyphs
// two cells wide, so they get ASCII beyond their first 128 characters.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace terminal {

class Charset {
   public:
    Charset() = default;  // UTF-8
    // The set of a codeset name as the C library gives it ("UTF-8", "ISO-8859-1",
    // "ANSI_X3.4-1968"); a name the C library's converter does not know gets ASCII.
    static Charset named(const char* codeset);

    bool utf8() const { return utf8_; }
    // Appends a glyph (a code point the screen shows) in this set, always one character.
    void append(std::string& out, char32_t glyph) const;
    // Bytes typed in this set, as UTF-8 (the key decoder's input); unchanged in UTF-8. A byte
    // the set does not define is left out.
    void append_typed(std::string& out, const char* bytes, size_t count) const;

   private:
    struct Entry {
        char32_t glyph;
        char byte;
    };
    bool utf8_ = true;
    // The glyphs of code page 437 beyond ASCII, in order of their code points.
    std::array<Entry, 256> entries_{};
    int count_ = 0;
    // The code points of the bytes 80h-FFh, 0 where the set has none.
    std::array<char32_t, 128> upper_half_{};
};

// The set of the locale as LC_ALL, LC_CTYPE and LANG choose it. Where none of them is set
// (no locale chosen at all) UTF-8, as terminals of today expect; a locale that is not
// installed is taken by the set its name gives ("de_DE.ISO-8859-1").
Charset charset_from_locale();

// The ASCII character nearest to what a code page 437 byte shows ('+' for the corners of
// boxes, 'e' for an accented e, '#' for a solid block).
char cp437_nearest_ascii(uint8_t byte);

}  // namespace terminal
