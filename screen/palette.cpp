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

void save_palette() {
    for (int entry = 0; entry < dac_entries; ++entry) {
        uint8_t* rgb = saved_palette.rgb[entry];
        read_dac_entry(static_cast<uint8_t>(entry), &rgb[0], &rgb[1], &rgb[2]);
    }
}

void black_palette() {
    wait_vertical_retrace();
    for (int entry = 0; entry < dac_entries; ++entry) {
        write_dac_entry(static_cast<uint8_t>(entry), 0, 0, 0);
    }
}

void fade_in() {
    for (int step = 0; step < fade_steps; ++step) {
        wait_vertical_retrace();
        for (int entry = 0; entry < dac_entries; ++entry) {
            uint8_t rgb[3];
            read_dac_entry(static_cast<uint8_t>(entry), &rgb[0], &rgb[1], &rgb[2]);
            // Only ever up: a component standing above its saved value stays where it is.
            for (int c = 0; c < 3; ++c) {
                if (rgb[c] < saved_palette.rgb[entry][c]) ++rgb[c];
            }
            write_dac_entry(static_cast<uint8_t>(entry), rgb[0], rgb[1], rgb[2]);
        }
    }
}

void fade_out() {
    for (int step = 0; step < fade_steps; ++step) {
        wait_vertical_retrace();
        for (int entry = 0; entry < dac_entries; ++entry) {
            uint8_t rgb[3];
            read_dac_entry(static_cast<uint8_t>(entry), &rgb[0], &rgb[1], &rgb[2]);
            for (int c = 0; c < 3; ++c) {
                if (rgb[c] > 0) --rgb[c];
            }
            write_dac_entry(static_cast<uint8_t>(entry), rgb[0], rgb[1], rgb[2]);
        }
    }
}
