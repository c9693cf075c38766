// The VGA DAC's registers as both emulated machines model them: the read and write indexes
// (3C7h, 3C8h), each with its component counter over R, G, B, and the data port (3C9h) that
// moves them on. The machine keeps the 256 entries (and any lock around them) itself.
#pragma once

#include <stdint.h>

struct DacRegisters {
    uint8_t read_index = 0, write_index = 0;
    int read_component = 0, write_component = 0;
    bool read_mode = false;
    uint8_t pending[3] = {};
};

// 3C7h, 3C8h; 3C9h's reads and writes go through dac_read_data and dac_write_data.
uint8_t dac_read_state(const DacRegisters& dac);
void dac_set_read_index(DacRegisters& dac, uint8_t index);
void dac_set_write_index(DacRegisters& dac, uint8_t index);
uint8_t dac_read_data(DacRegisters& dac, const uint8_t entries[768]);
// A write to 3C9h; the third of an entry's components stores it. True when that changed the
// entry.
bool dac_write_data(DacRegisters& dac, uint8_t entries[768], uint8_t value);
