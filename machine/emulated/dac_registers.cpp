/*
 * Models the port side of the VGA palette over an entry array that the caller passes in. Setting
 * an index restarts that side's colour count, and the third data access in a row moves to the next
 * entry.
 */
#include "machine/emulated/dac_registers.h"

#include "machine/hardware.h"

uint8_t dac_read_state(const DacRegisters& dac) {
    return dac.read_mode ? vga_dac_state_reading : 0x00;
}

void dac_set_read_index(DacRegisters& dac, uint8_t index) {
    dac.read_index = index;
    dac.read_component = 0;
    dac.read_mode = true;
}

void dac_set_write_index(DacRegisters& dac, uint8_t index) {
    dac.write_index = index;
    dac.write_component = 0;
    dac.read_mode = false;
}

uint8_t dac_read_data(DacRegisters& dac, const uint8_t entries[768]) {
    // Index 255 with component 2 reaches byte 767, the last; the 8-bit index then wraps to 0.
    const uint8_t value = entries[dac.read_index * 3 + dac.read_component];
    if (++dac.read_component == 3) {
        dac.read_component = 0;
        ++dac.read_index;
    }
    return value;
}

bool dac_write_data(DacRegisters& dac, uint8_t entries[768], uint8_t value) {
    // Six bits are kept, so FFh becomes 3Fh. The entry stays unchanged until its third component
    // arrives.
    dac.pending[dac.write_component] = value & 0x3F;
    if (++dac.write_component < 3) return false;
    dac.write_component = 0;
    uint8_t* entry = &entries[dac.write_index * 3];
    bool changed = false;
    for (int c = 0; c < 3; ++c) {
        if (entry[c] != dac.pending[c]) changed = true;
        entry[c] = dac.pending[c];
    }
    ++dac.write_index;
    return changed;
}
