// The VGA DAC and input status register 1 of the host machine.
//
//   3C7h  write: read index (the entry the next three reads of 3C9h return)
//         read:  DAC state, 00b after a write index was set, 11b after a read index
//   3C8h  write: write index (the entry the next three writes to 3C9h set)
//         read:  the write index
//   3C9h  data: red, green, blue in turn, six bits each; after the third component the index
//         moves on to the next entry (the write commits all three at once, as the DAC does)
//   3DAh  read: input status register 1, bit 3 set during vertical retrace
//
// Frames run at the text mode's 70.086 Hz on the host clock; each starts with the vertical
// retrace, which lasts a twentieth of the frame. Polling 3DAh costs no CPU: a read that would
// see the same phase of the frame as the read before it waits (sleeps, or advances the virtual
// clock) until the phase changes.
#pragma once

#include <cstdint>

#include "machine/hardware.h"  // the ports and their bits

constexpr uint64_t vga_frame_rate_mhz = 70086;  // millihertz

// Frame n begins (its retrace begins) at vga_frame_start_us(n); its picture is scanned out from
// vga_display_start_us(n), with the DAC as it stands then.
uint64_t vga_frame_index(uint64_t t_us);
uint64_t vga_frame_start_us(uint64_t frame);
uint64_t vga_display_start_us(uint64_t frame);
bool vga_in_vertical_retrace(uint64_t t_us);

// The 256 entries as the BIOS leaves them in text mode 3 (six-bit R, G, B).
void vga_default_palette(uint8_t out[768]);

// The 768 DAC bytes, without touching the index registers. Any thread.
void vga_dac_read_all(uint8_t out[768]);
