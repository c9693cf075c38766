// The web machine's inside, between its own files: the PC of machine.h in a browser page,
// compiled by emscripten. One thread runs the program; the browser gets its turn whenever the
// program waits (for a key, a retrace, a delay, the end of a timer tick), and timer interrupts
// are delivered at those waits, at the PIT's rate on the browser's clock. The page's script
// (page/mvk.js) calls the exported procedures below between the program's turns.
//
// One device, one file: cpu.cpp (interrupt flag, vectors, port dispatch), timer_chip.cpp
// (PIT, interrupt controller, clock, waits), video_memory.cpp, vga_dac.cpp, opl2_card.cpp,
// bios_keyboard.cpp, dos_files.cpp, dos_process.cpp (with ustar_extractor.cpp),
// program_exit.cpp, canvas.cpp (what the page draws).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "machine/hardware.h"

// ---------------------------------------------------------------------------------------------
// CPU: interrupt 08h as the timer raises it, and whether it can be taken now.
void cpu_attach();
bool cpu_accepts_timer_interrupt();  // interrupt flag set and no interrupt running
void cpu_run_timer_interrupt();
// The program's own Ctrl-Break handler: sets the break flag (bios_keyboard.cpp).
void cpu_raise_break();

// Timer chip: PIT channel 0 and the interrupt controller's ports.
void timer_chip_attach();
uint8_t timer_chip_in(uint16_t port);
void timer_chip_out(uint16_t port, uint8_t value);
void timer_chip_bios_clock();  // the start-up handler of interrupt 08h: BIOS ticks and EOI
// Microseconds since the machine started, on the browser's monotonic clock.
uint64_t web_clock_us();
// Gives the browser its turn until the clock reaches t, delivering the timer interrupts due
// meanwhile. With wake_on_key, a keystroke or a break ends the wait early.
void web_wait_until_us(uint64_t t, bool wake_on_key);
// A timer interrupt that fell due while they were disabled, now that they are enabled again.
void timer_chip_check_pending();

// Video memory, BIOS video, cursor and teletype: machine/emulated/text_video's, with the
// generation the canvas waits on.
void video_memory_attach();
const uint8_t* video_cells();
uint32_t video_generation();  // rises on every change of the cells, cursor, mode or DAC
void video_notify_display();
struct WebCursor {
    uint8_t row, column;
    bool visible;
};
WebCursor video_cursor();
uint32_t video_beep_count();

// VGA DAC and retrace.
void vga_dac_attach();
uint8_t vga_dac_in(uint16_t port);
void vga_dac_out(uint16_t port, uint8_t value);
const uint8_t* vga_dac_entries();  // 256 x R, G, B, six bits each
bool vga_in_vertical_retrace(uint64_t t_us);

// OPL2 card at 388h/389h; every register write goes to the page's sound with its time.
void opl2_card_attach();
uint8_t opl2_card_in(uint16_t port);
void opl2_card_out(uint16_t port, uint8_t value);

// BIOS keyboard buffer.
void bios_keyboard_attach();
void bios_keyboard_set_break();

// DOS files over the page's in-memory file system.
void dos_files_attach();
// A DOS name as a path of the in-memory file system, matched without regard to case: 0, or the
// DOS error code. Devices give is_device.
struct WebName {
    char path[512];
    bool is_device;
    bool is_console;
};
uint16_t dos_files_resolve(const char* name, WebName* out);
bool web_is_regular_file(const char* path);

// The built-in extractor that stands in for the release's: -e ARCHIVE -o DESTINATION, an
// uncompressed ustar archive unpacked below DESTINATION. Returns the exit code it would give
// (0 done, 1 usage, 2 archive not found, 3 not a valid archive, 4 cannot write).
uint8_t run_ustar_extractor(const char* tail);
// Is the file a ustar archive (its first header says so and its checksum holds)?
bool is_ustar_archive(const char* path);

// Exit hooks run by dos_exit, latest first, before the page is told the program ended.
void web_add_exit_hook(void (*hook)());
