// Code page 437 as the VGA character generator draws it, and back from Unicode for input.
#pragma once

#include <cstdint>
#include <string>

namespace terminal {

// The Unicode code point of the glyph a CP437 byte shows on screen. Byte 00h and FFh draw as
// blanks and give U+0020.
char32_t cp437_to_unicode(uint8_t byte);

// The CP437 byte for a typed code point, or -1 if the code page has none. Code points below
// 80h are taken as they are (ASCII); the glyphs of the control codes are not typable.
int unicode_to_cp437(char32_t code_point);

// Appends the UTF-8 encoding of a code point.
void append_utf8(std::string& out, char32_t code_point);

}  // namespace terminal
