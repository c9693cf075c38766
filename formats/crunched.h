// Crunched screen images: a stream of codes that set colours, move to the next row and
// repeat cells, written into text video memory from a start position. The decoder draws
// them, crunch writes them.
#pragma once

#include <stdint.h>

// 00h-0Fh: the foreground colour is the code.
constexpr uint8_t crunched_last_foreground = 0x0F;
// 10h-17h: the background colour (bits 6-4) is the code less 10h; blinking stays.
constexpr uint8_t crunched_first_background = 0x10;
constexpr uint8_t crunched_last_background = 0x17;
// 18h: on to the start of the next row, below where the current one started.
constexpr uint8_t crunched_next_row = 0x18;
// 19h n: n + 1 blanks.
constexpr uint8_t crunched_blank_run = 0x19;
// 1Ah n c: n + 1 cells of character c, whatever its value.
constexpr uint8_t crunched_character_run = 0x1A;
// 1Bh: blinking (attribute bit 7) toggled.
constexpr uint8_t crunched_toggle_blink = 0x1B;
// 20h and up: one cell of that character; 1Ch-1Fh are ignored.
constexpr uint8_t crunched_first_character = 0x20;

// The longest run one code draws.
constexpr uint16_t crunched_longest_run = 256;
// Bytes of one screen row in video memory.
constexpr uint16_t crunched_row_bytes = 160;

// The attribute bits each code changes.
constexpr uint8_t crunched_foreground_bits = 0x0F;
constexpr uint8_t crunched_background_bits = 0x70;
constexpr uint8_t crunched_blink_bit = 0x80;
