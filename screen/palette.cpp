#include "screen/palette.h"

#include "machine/hardware.h"
#include "machine/machine.h"

namespace {

constexpr int dac_entries = 256;
constexpr int fade_steps = 64;

bool in_vertical_retrace() {
    return (port_in(vga_input_status_1_port) & vga_vertical_retrace_bit) != 0;
}

}  // namespace

DacPalette saved_palette;

void wait_vertical_retrace() {
    // A retrace already under way may be nearly over: let it pass and catch the next start.
    while (in_vertical_retrace()) {
    }
    while (!in_vertical_retrace()) {
    }
}

void read_dac_entry(uint8_t entry, uint8_t* red, uint8_t* green, uint8_t* blue) {
    port_out(vga_dac_read_index_port, entry);
    *red = port_in(vga_dac_data_port);
    *green = port_in(vga_dac_data_port);
    *blue = port_in(vga_dac_data_port);
}

void write_dac_entry(uint8_t entry, uint8_t red, uint8_t green, uint8_t blue) {
    port_out(vga_dac_write_index_port, entry);
    port_out(vga_dac_data_port, red);
    port_out(vga_dac_data_port, green);
    port_out(vga_dac_data_port, blue);
}

namespace {

// A whole pass over the DAC: the index set once, then 768 components as the DAC moves on
// from entry to entry by itself. Entry by entry through separate calls a step of a fade
// misses its retrace on a slow machine.
void read_all_entries(DacPalette& palette) {
    port_out(vga_dac_read_index_port, 0);
    port_in_string(vga_dac_data_port, &palette.rgb[0][0], sizeof palette.rgb);
}

void write_all_entries(const DacPalette& palette) {
    port_out(vga_dac_write_index_port, 0);
    port_out_string(vga_dac_data_port, &palette.rgb[0][0], sizeof palette.rgb);
}

}  // namespace

void save_palette() {
    read_all_entries(saved_palette);
}

void restore_palette() {
    write_all_entries(saved_palette);
}

void black_palette() {
    DacPalette black = {};
    wait_vertical_retrace();
    write_all_entries(black);
}

void fade_in() {
    DacPalette now;
    for (int step = 0; step < fade_steps; ++step) {
        wait_vertical_retrace();
        read_all_entries(now);
        for (int entry = 0; entry < dac_entries; ++entry) {
            // Only ever up: a component standing above its saved value stays where it is.
            for (int c = 0; c < 3; ++c) {
                if (now.rgb[entry][c] < saved_palette.rgb[entry][c]) ++now.rgb[entry][c];
            }
        }
        write_all_entries(now);
    }
}

void fade_out() {
    DacPalette now;
    for (int step = 0; step < fade_steps; ++step) {
        wait_vertical_retrace();
        read_all_entries(now);
        for (int entry = 0; entry < dac_entries; ++entry) {
            for (int c = 0; c < 3; ++c) {
                if (now.rgb[entry][c] > 0) --now.rgb[entry][c];
            }
        }
        write_all_entries(now);
    }
}
