// Text files as the installer shows them: code page 437, CR LF line ends, 1Ah at the end, tabs
// expanded. Host-only; used by mkrelease and its tests.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace release_text {

// One finding in a text, by line and column from 1 (column 0: the line as a whole).
struct TextNote {
    int line;
    int column;
    bool refused;  // the text cannot be used as it stands
    std::string message;
};

struct ConvertedText {
    std::string bytes;               // code page 437, CR LF, 1Ah at the end
    std::vector<std::string> lines;  // the lines in code page 437, without line ends
    std::vector<TextNote> notes;
    bool was_utf8 = true;  // false: taken as code page 437 as it stands
    bool refused() const;
};

// The byte of code page 437 that shows code point c, or -1. The one place mkrelease asks the
// code page, so that it can follow the shared table wherever that lives.
int cp437_byte_of(char32_t c);
// The code point that code page 437 byte b shows (control codes stand for themselves).
char32_t cp437_glyph(uint8_t b);
// Code page 437 bytes as UTF-8, each byte as the glyph it shows.
std::string cp437_to_utf8(const std::string& bytes);

// Converts a text as a release maker writes it: UTF-8 (a BOM dropped) or, when it is no valid
// UTF-8, code page 437 already; LF, CR LF or CR line ends; an 1Ah and what follows dropped.
// Notes name every line longer than `width` and every character code page 437 lacks or that
// the screen cannot show as text (control codes), the latter refused.
ConvertedText convert_text(const std::string& input, int width = 80);

}  // namespace release_text
