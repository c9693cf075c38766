// The VGA DAC and input status register 1 of the web machine.
//
// Frames run at the text mode's 70.086 Hz on the page's clock; each starts with the vertical
// retrace, which lasts a twentieth of the frame. A read of 3DAh that would see the same phase
// as the read before it moves on to the next phase, waiting (the browser running meanwhile)
// for the start of a retrace, so a program that polls sees every retrace and display, in
// order, at the frame rate, however late the browser wakes it.
#include <string.h>

#include "machine/emulated/dac_registers.h"
#include "machine/web/web_machine.h"

namespace {

constexpr uint64_t vga_frame_rate_mhz = 70086;         // millihertz
constexpr uint64_t us_per_second_mhz = 1000000000ull;  // microseconds x millihertz
constexpr uint64_t retrace_part = us_per_second_mhz / 20;

uint8_t entries[768];
DacRegisters dac;
uint64_t last_phase;
bool polled;

// Phase 2n is the retrace of frame n, 2n+1 its display.
uint64_t phase_at(uint64_t t_us) {
    const uint64_t frame = t_us * vga_frame_rate_mhz / us_per_second_mhz;
    return frame * 2 + (vga_in_vertical_retrace(t_us) ? 0 : 1);
}

uint64_t frame_start_us(uint64_t frame) {
    return (frame * us_per_second_mhz + vga_frame_rate_mhz - 1) / vga_frame_rate_mhz;
}

// The 64 colours of the EGA as text mode programs entries 0-63; the rest as the standard
// 256-colour palette leaves them does not show in text mode, so it stays black here.
void default_palette() {
    memset(entries, 0, sizeof entries);
    for (int i = 0; i < 64; ++i) {
        entries[i * 3 + 0] = static_cast<uint8_t>((i >> 2 & 1) * 42 + (i >> 5 & 1) * 21);
        entries[i * 3 + 1] = static_cast<uint8_t>((i >> 1 & 1) * 42 + (i >> 4 & 1) * 21);
        entries[i * 3 + 2] = static_cast<uint8_t>((i & 1) * 42 + (i >> 3 & 1) * 21);
    }
}

uint8_t read_status() {
    const uint64_t now_phase = phase_at(web_clock_us());
    uint64_t phase;
    if (!polled || now_phase > last_phase) {
        phase = now_phase;
    } else {
        // Polling: the next phase, waiting for it where it is a retrace (a display follows its
        // retrace within a millisecond, less than the browser's shortest sleep).
        phase = last_phase + 1;
        if (phase % 2 == 0) web_wait_until_us(frame_start_us(phase / 2), false);
    }
    polled = true;
    last_phase = phase;
    return phase % 2 == 0 ? vga_vertical_retrace_bit : 0;
}

}  // namespace

bool vga_in_vertical_retrace(uint64_t t_us) {
    return t_us * vga_frame_rate_mhz % us_per_second_mhz < retrace_part;
}

void vga_dac_attach() {
    default_palette();
    dac = DacRegisters{};
    polled = false;
    last_phase = 0;
}

const uint8_t* vga_dac_entries() {
    return entries;
}

uint8_t vga_dac_in(uint16_t port) {
    switch (port) {
        case vga_dac_read_index_port:
            return dac_read_state(dac);
        case vga_dac_write_index_port:
            return dac.write_index;
        case vga_dac_data_port:
            return dac_read_data(dac, entries);
        case vga_input_status_1_port:
            return read_status();
        default:
            return 0xFF;
    }
}

void vga_dac_out(uint16_t port, uint8_t value) {
    switch (port) {
        case vga_dac_read_index_port:
            dac_set_read_index(dac, value);
            break;
        case vga_dac_write_index_port:
            dac_set_write_index(dac, value);
            break;
        case vga_dac_data_port:
            if (dac_write_data(dac, entries, value)) video_notify_display();
            break;
        default:
            break;
    }
}
