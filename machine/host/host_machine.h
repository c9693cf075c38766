// The host machine's inside, for the other parts of machine/host (terminal front end, VGA DAC,
// OPL2 card, audio, main). The core never includes this; it sees only machine/machine.h.
//
// One device, one file: cpu.cpp (interrupt flag, vectors, ports), timer_chip.cpp (PIT, interrupt
// controller, clock), video_memory.cpp (text video memory, cursor, teletype), bios_keyboard.cpp,
// program_exit.cpp, dos_files.cpp, dos_process.cpp, vga_dac.cpp, opl2_card.cpp; this header
// gathers what the rest of the host side uses of them.
//
// Threads: the main thread runs the program. In real-time mode a timer thread delivers
// interrupt 08h; the handler runs on that thread with the CPU lock held, the lock the main
// thread holds while interrupts are disabled. Port handlers are called with the CPU lock
// held, so a device sees port accesses one at a time, whether they come from the program or
// from an interrupt handler; the exception is a device registered lock-free (the OPL2 card),
// which keeps its own state safe. State a device shares with another thread (the renderer,
// the audio callback) needs the device's own guard.
#pragma once

#include <cstdint>
#include <cstdio>

#include "machine/hardware.h"  // the ports and scan codes the device models answer to

struct HostConfig {
    bool virtual_time = false;  // the clock advances only when the program waits (tests)
    bool card_present = true;   // passed to opl2_card_attach
    // Handles 1 and 2 start as the console whatever fds 1 and 2 are (the headless machine).
    // Otherwise each is the console when its fd is a terminal, else that fd.
    bool std_handles_console = false;
    // No screen at all (mvkinstall --install): the console device is the process's own
    // standard streams, its output written as host text (code page 437 as UTF-8, CR LF as
    // LF), its input read as nothing; a child gets the process's descriptors 0..2 where a
    // handle is the console.
    bool console_on_std_streams = false;
};

// Builds a fresh machine by attaching every device, each of which resets itself: blank screen
// (20h/07h), mode 3, cursor 6-7 at 0,0, empty keyboard buffer, interrupts enabled, PIT divisor
// 65536, the BIOS clock handler in vector 08h. Starts the timer thread in real-time mode.
void host_machine_init(const HostConfig& config);
// Stops the timer thread; the machine can then be built again (tests). Runs no exit hooks.
void host_machine_shutdown();

// The device models with ports of their own, attached by host_machine_init: each registers its
// ports (and the DAC its reader below).
void vga_dac_attach();                // machine/host/vga_dac.cpp
void opl2_card_attach(bool present);  // machine/host/opl2_card.cpp; absent: 388h reads FFh

// ---------------------------------------------------------------------------------------------
// Ports. Unknown ports read FFh and ignore writes. Registering again over a range replaces it.
using PortIn = uint8_t (*)(uint16_t port);
using PortOut = void (*)(uint16_t port, uint8_t value);
// The handlers are called with the CPU lock held.
void host_register_ports(uint16_t first, uint16_t last, PortIn in, PortOut out);
// The handlers are called without the CPU lock, from whichever thread accesses the port: for a
// device that keeps its own state safe (the OPL2 card). While ports are recorded they are
// called with the lock, like the others.
void host_register_lock_free_ports(uint16_t first, uint16_t last, PortIn in, PortOut out);
// Reads of `port` answer `value` without calling its handler, until the device unfixes it or
// the port is registered again: for the port a program polls (the card's status), while it
// reads the same until the device's next change. Each port has its own fixed answer, and
// only a port some device has registered can have one.
void host_fix_port_answer(uint16_t port, uint8_t value);
void host_unfix_port_answer(uint16_t port);
// Record every port_in/port_out (time, port, value, direction) from now on; off by default.
void host_record_ports(bool on);

// ---------------------------------------------------------------------------------------------
// Clock, in microseconds since host_machine_init: virtual or real, monotonic.
uint64_t host_clock_us();
bool host_virtual_time();
// Virtual: advances the clock to t, delivering the timer interrupts due on the way, in order
// (only while interrupts are enabled; one that falls due while they are disabled waits, as a
// latched request, until they are enabled again). Real: sleeps until t, no spinning; if the
// main thread calls it with interrupts enabled, the timer may interrupt meanwhile.
void host_wait_until_us(uint64_t t);

// ---------------------------------------------------------------------------------------------
// Timer: PIT channel 0 (43h control byte 36h, then 40h divisor low and high; 0 = 65536;
// 1193182 / divisor Hz; a new divisor applies from the next tick on), EOI at 20h, vector 08h.
// A timer interrupt is not delivered again before the running one was acknowledged with an
// EOI (20h written to port 20h), like the interrupt controller's in-service bit.
uint16_t host_pit_divisor();     // 0 stands for 65536
uint32_t host_bios_ticks();      // the dword at 0040:006C
uint32_t host_eoi_count();       // EOIs received at port 20h
bool host_interrupts_enabled();  // the main thread's interrupt flag

// ---------------------------------------------------------------------------------------------
// Video memory (80 x 25 cells, 4000 bytes) and what the renderer waits on.
uint8_t* host_video_memory();
// A copy of video memory that is safe from any thread while the program writes it.
void host_copy_video(uint8_t out[4000]);
// Rises on every change of video memory, the cursor or the video mode, and on every
// host_notify_display (the DAC calls that when an entry changes).
uint32_t host_video_generation();
void host_notify_display();
// Blocks until the generation differs from `seen`, the clock reaches `deadline_us`, or
// host_wake_display_waiters is called; returns the generation then.
uint32_t host_wait_display_change(uint32_t seen, uint64_t deadline_us);
void host_wake_display_waiters();
// The whole screen is to be sent to the terminal again, whatever it shows now (after a child
// program, which may have written to the terminal itself). Raises the generation too.
void host_request_redraw();
uint32_t host_redraw_requests();  // how many so far

struct HostCursor {
    uint8_t row, column;  // BIOS cursor position, from 0
    uint8_t start, end;   // as given to INT 10h function 01h
    bool visible;         // start bit 5 clear and (start & 1Fh) <= (end & 1Fh)
};
HostCursor host_cursor();
uint8_t host_video_mode();
uint32_t host_beep_count();  // BELs through the teletype so far (the renderer rings them)

// The DAC's 768 bytes (256 entries x R, G, B, six bits each) for the renderer and the
// headless snapshot, without touching the DAC's index registers. Set by vga_dac_attach.
using DacReader = void (*)(uint8_t out[768]);
void host_set_dac_reader(DacReader reader);
void host_read_dac(uint8_t out[768]);  // all zero while no reader is set

// ---------------------------------------------------------------------------------------------
// Keyboard. The BIOS buffer holds up to 1024 keystrokes (scan code << 8 | character), more
// than a real BIOS's 15 so that pasted or scripted text is never lost; beyond that a key is
// dropped. Callable from any thread.
void host_push_key(uint16_t keystroke);
// Ctrl-Break: runs the break handler in vector 1Bh. The program's own (install_program_vectors)
// sets break_pending; it empties nothing by itself and ends a wait in bios_read_key. While a
// child runs with the start-up vectors in place, the child's process group gets SIGINT
// instead, and the child's end counts as one by Ctrl-C.
void host_raise_break();
// The break is pending for the program whether or not a child runs (a request to end that
// no child is to take for its own, such as SIGTERM without a screen).
void host_set_break_pending();
// Held, keystrokes wait in the buffer and reads see none, until let go: the program stands
// still while the user cannot see its screen. Ctrl-Break still goes through.
void host_hold_keys(bool held);
// Called with a byte written to `fd` (non-blocking) after each keystroke pushed or break
// raised, until set back to -1: how a wait for a child hears of keys.
void host_set_key_listener(int fd);
// Called on the main thread, with the CPU lock let go, each time the program is about to
// block waiting for a key: what it drew in answer to the last one is complete, and the
// terminal sends it there and then. Null for none.
void host_set_key_wait_hook(void (*hook)());

// ---------------------------------------------------------------------------------------------
// Exit hooks, run by dos_exit latest first after the timer has stopped, before the process
// ends (terminal restore, audio stop). Up to 16.
void host_add_exit_hook(void (*hook)());

// ---------------------------------------------------------------------------------------------
// Descriptors of the installer's own that no child program may inherit, made the same way on
// every POSIX system (pipe2 and fopen's "e" are not everywhere).
int host_pipe_cloexec(int fds[2]);                      // 0, or -1 with errno set
std::FILE* host_fopen_write_cloexec(const char* path);  // a new binary file for writing
