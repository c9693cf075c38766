// The VGA text font, 9x16 dots, made at build time (make_font): 16 rows a glyph, bit 8 the
// leftmost dot.
#pragma once

#include <stdint.h>

extern const uint16_t vga_font[256][16];
