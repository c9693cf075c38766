#include "machine/host/vga_dac.h"

#include <cstring>
#include <mutex>

#include "machine/emulated/dac_registers.h"
#include "machine/host/host_machine.h"

namespace {

constexpr uint64_t us_per_second_mhz = 1000000000ull;  // microseconds x millihertz per frame
// The retrace takes the first twentieth of each frame.
constexpr uint64_t retrace_part = us_per_second_mhz / 20;

// The renderer reads the entries from its own thread; the ports come one at a time under the
// CPU lock.
std::mutex entries_guard;
uint8_t entries[768];

DacRegisters dac;
uint64_t last_status_phase = ~0ull;

// Phase 2n is the retrace of frame n, 2n+1 its display.
uint64_t phase_at(uint64_t t_us) {
    return vga_frame_index(t_us) * 2 + (vga_in_vertical_retrace(t_us) ? 0 : 1);
}

uint64_t phase_start_us(uint64_t phase) {
    return phase % 2 == 0 ? vga_frame_start_us(phase / 2) : vga_display_start_us(phase / 2);
}

uint8_t dac_in(uint16_t port) {
    switch (port) {
        case vga_dac_read_index_port:
            return dac_read_state(dac);
        case vga_dac_write_index_port:
            return dac.write_index;
        case vga_dac_data_port: {
            std::lock_guard<std::mutex> lock(entries_guard);
            return dac_read_data(dac, entries);
        }
        case vga_input_status_1_port: {
            uint64_t phase = phase_at(host_clock_us());
            if (phase == last_status_phase) {
                // The program is polling: nothing changes before the next phase, so wait for it.
                ++phase;
                host_wait_until_us(phase_start_us(phase));
            }
            last_status_phase = phase;
            return phase % 2 == 0 ? vga_vertical_retrace_bit : 0;
        }
        default:
            return 0xFF;
    }
}

void dac_out(uint16_t port, uint8_t value) {
    switch (port) {
        case vga_dac_read_index_port:
            dac_set_read_index(dac, value);
            break;
        case vga_dac_write_index_port:
            dac_set_write_index(dac, value);
            break;
        case vga_dac_data_port: {
            bool changed;
            {
                std::lock_guard<std::mutex> lock(entries_guard);
                changed = dac_write_data(dac, entries, value);
            }
            if (changed) host_notify_display();
            break;
        }
        default:
            break;
    }
}

}  // namespace

uint64_t vga_frame_index(uint64_t t_us) {
    return t_us * vga_frame_rate_mhz / us_per_second_mhz;
}

uint64_t vga_frame_start_us(uint64_t frame) {
    // The first microsecond at or after the frame's exact start.
    return (frame * us_per_second_mhz + vga_frame_rate_mhz - 1) / vga_frame_rate_mhz;
}

uint64_t vga_display_start_us(uint64_t frame) {
    return (frame * us_per_second_mhz + retrace_part + vga_frame_rate_mhz - 1) / vga_frame_rate_mhz;
}

bool vga_in_vertical_retrace(uint64_t t_us) {
    return t_us * vga_frame_rate_mhz % us_per_second_mhz < retrace_part;
}

void vga_default_palette(uint8_t out[768]) {
    // Entries 0-63: the 64 colours of the EGA, as text mode programs them (bits 0-2 blue,
    // green, red at two thirds, bits 3-5 the same at one third).
    for (int i = 0; i < 64; ++i) {
        out[i * 3 + 0] = static_cast<uint8_t>((i >> 2 & 1) * 42 + (i >> 5 & 1) * 21);
        out[i * 3 + 1] = static_cast<uint8_t>((i >> 1 & 1) * 42 + (i >> 4 & 1) * 21);
        out[i * 3 + 2] = static_cast<uint8_t>((i & 1) * 42 + (i >> 3 & 1) * 21);
    }
    // Entries 64-255 as in the standard 256-colour palette: the nine rings of 24 hues (three
    // intensities, three saturations each) from entry 32 on, then black.
    uint8_t standard[256][3] = {};
    static constexpr uint8_t ring_levels[9][5] = {
        {0, 16, 31, 47, 63}, {31, 39, 47, 55, 63}, {45, 49, 54, 58, 63},
        {0, 7, 14, 21, 28},  {14, 17, 21, 24, 28}, {20, 22, 24, 26, 28},
        {0, 4, 8, 12, 16},   {8, 10, 12, 14, 16},  {11, 12, 13, 15, 16},
    };
    // The hue circle from blue through magenta, red, yellow, green and cyan, as levels 0-4.
    static constexpr uint8_t hues[24][3] = {
        {0, 0, 4}, {1, 0, 4}, {2, 0, 4}, {3, 0, 4}, {4, 0, 4}, {4, 0, 3}, {4, 0, 2}, {4, 0, 1},
        {4, 0, 0}, {4, 1, 0}, {4, 2, 0}, {4, 3, 0}, {4, 4, 0}, {3, 4, 0}, {2, 4, 0}, {1, 4, 0},
        {0, 4, 0}, {0, 4, 1}, {0, 4, 2}, {0, 4, 3}, {0, 4, 4}, {0, 3, 4}, {0, 2, 4}, {0, 1, 4},
    };
    for (int ring = 0; ring < 9; ++ring) {
        for (int hue = 0; hue < 24; ++hue) {
            for (int c = 0; c < 3; ++c) {
                standard[32 + ring * 24 + hue][c] = ring_levels[ring][hues[hue][c]];
            }
        }
    }
    std::memcpy(out + 64 * 3, standard[64], (256 - 64) * 3);
}

void vga_dac_read_all(uint8_t out[768]) {
    std::lock_guard<std::mutex> lock(entries_guard);
    std::memcpy(out, entries, 768);
}

void vga_dac_attach() {
    {
        std::lock_guard<std::mutex> lock(entries_guard);
        vga_default_palette(entries);
    }
    dac = DacRegisters{};
    last_status_phase = ~0ull;
    host_register_ports(vga_dac_read_index_port, vga_dac_data_port, dac_in, dac_out);
    host_register_ports(vga_input_status_1_port, vga_input_status_1_port, dac_in, dac_out);
    host_set_dac_reader(vga_dac_read_all);
}
