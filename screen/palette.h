// VGA palette fades, one step per vertical retrace, through the DAC ports.
#pragma once

#include <stdint.h>

struct DacPalette {
    uint8_t rgb[256][3];
};

extern DacPalette saved_palette;

void wait_vertical_retrace();
void read_dac_entry(uint8_t entry, uint8_t* red, uint8_t* green, uint8_t* blue);
void write_dac_entry(uint8_t entry, uint8_t red, uint8_t green, uint8_t blue);
void save_palette();
// Writes saved_palette back to the DAC at once; the exit action that leaves every end of the
// program with the colours it found.
void restore_palette();
void black_palette();
void fade_in();
void fade_out();
