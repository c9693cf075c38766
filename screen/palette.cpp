#include "screen/palette.h"

#include "machine/machine.h"

DacPalette saved_palette;

void wait_vertical_retrace() {}
void read_dac_entry(uint8_t, uint8_t* r, uint8_t* g, uint8_t* b) { *r = *g = *b = 0; }
void write_dac_entry(uint8_t, uint8_t, uint8_t, uint8_t) {}
void save_palette() {}
void black_palette() {}
void fade_in() {}
void fade_out() {}
