// Code page 437, the one table of the host side: the glyph the VGA character generator draws
// for each byte, and the byte of a glyph. The terminal draws with it and reads typed text back
// through it; the tools turn UTF-8 layouts and texts into bytes with it. It works in standard
// strings, so the core does not use it.
//
// Bytes 00h and FFh both show as blanks. 00h draws as U+0020 but is never what a text asks for
// (U+0020 is 20h), FFh is U+00A0, the no-break space, so a text can ask for it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// The code point of the glyph a byte shows on screen; 01h to 1Fh give their symbols.
char32_t cp437_to_unicode(uint8_t byte);

// 00h, 20h and FFh: the bytes that show no ink, only the cell's background.
bool cp437_is_blank(uint8_t byte);

// The byte that shows a code point, or -1 if none does. Code points below 80h are taken as
// they are (ASCII, the control codes included); the symbols of 01h to 1Fh and 7Fh give those
// bytes, so a caller that cannot use a control code must check for bytes below 20h itself.
int unicode_to_cp437(char32_t code_point);

// One UTF-8 sequence at text[at], moving `at` past it; -1 for a malformed one, after which
// `at` has moved on by at least one byte.
long decode_utf8(std::string_view text, size_t& at);

// Appends the UTF-8 encoding of a code point.
void append_utf8(std::string& out, char32_t code_point);

// UTF-8 text to code page 437 bytes into `out`. False at the first character that has no
// byte: `failing` gets its code point (U+FFFD for malformed UTF-8) and `failing_offset` its
// byte offset in `utf8`, where those are given.
bool utf8_to_cp437(std::string_view utf8, std::string& out, char32_t* failing = nullptr,
                   size_t* failing_offset = nullptr);

// "U+2665": a code point the way Unicode charts write it.
std::string code_point_name(char32_t code_point);
