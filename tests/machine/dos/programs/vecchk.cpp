// VECCHK.EXE S | C | P | G: run before (S) and after (C) the installer in one batch. S saves the
// vectors of interrupts 00h, 08h and 1Bh to C:\VECTORS.BIN; C compares them and checks that
// PIT channel 0 runs at the standard rate (divisor 65536). C's exit code: 0 all as before;
// plus 1 when 08h differs, 2 when the PIT runs faster, 4 when 00h or 1Bh differ; 8 no saved
// file. P only asks the keyboard whether a key waits, so the key feeder writes the screen
// dumps still due. G switches to graphics mode 13h.
#include "common.h"
#include "machine/hardware.h"

namespace {

constexpr uint8_t numbers[3] = {0x08, 0x00, 0x1B};
const char file_name[] = "C:\\VECTORS.BIN";

// The highest count seen over many latched reads. A divisor of 65536 in mode 3 counts down
// through the whole range; a faster rate never reaches past its divisor.
uint16_t highest_count() {
    uint16_t highest = 0;
    for (uint16_t i = 0; i < 20000; ++i) {
        disable_interrupts();
        port_out(pit_control_port, pit_channel0_latch);
        uint16_t low = port_in(pit_channel0_port);
        uint16_t count = static_cast<uint16_t>(low | (port_in(pit_channel0_port) << 8));
        enable_interrupts();
        if (count > highest) highest = count;
    }
    return highest;
}

}  // namespace

extern "C" {

void dos_main() {
    char mode = static_cast<char>(dos_psp_byte(0x82) & ~0x20);
    InterruptVector now[3];
    for (int i = 0; i < 3; ++i) now[i] = get_interrupt_vector(numbers[i]);
    uint16_t handle, done;
    if (mode == 'G') {  // leaves the screen in graphics mode 13h
        bios_set_video_mode(0x13);
        dos_exit(0);
    }
    if (mode == 'P') {
        bios_key_available();
        dos_exit(0);
    }
    if (mode == 'S') {
        if (dos_create(file_name, 0, &handle) != 0) dos_exit(8);
        dos_write(handle, now, sizeof now, &done);
        dos_close(handle);
        dos_exit(0);
    }
    InterruptVector saved[3];
    if (dos_open(file_name, open_read, &handle) != 0) dos_exit(8);
    dos_read(handle, saved, sizeof saved, &done);
    dos_close(handle);
    uint8_t code = 0;
    if (now[0] != saved[0]) code |= 1;
    if (highest_count() < 40000) code |= 2;
    if (now[1] != saved[1] || now[2] != saved[2]) code |= 4;
    Line line;
    line.put("int08=");
    line.hex(now[0], 8);
    line.put(" saved=");
    line.hex(saved[0], 8);
    line.put(" code=");
    line.decimal(code);
    line.put("\r\n");
    append_to_file("C:\\VECCHK.TXT", line);
    dos_exit(code);
}

void divide_error() {
    dos_exit(3);
}
}
