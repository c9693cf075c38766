// The headless host machine for tests: virtual time (the clock advances only when the program
// waits: for a key, a retrace, a delay, a timer tick), scripted keystrokes, and inspection of
// video memory, cursor, DAC, port traffic, standard output and exit code. Host-only.
//
// Scripted keys arrive when the program asks for one: a bios_read_key, or a
// bios_key_available, that finds the BIOS buffer empty takes the next scripted key, which
// arrives 5 ms of virtual time later (timer interrupts due meanwhile are delivered). So every
// scripted key costs 5 ms, and bios_flush_keys never loses one. key_break raises Ctrl-Break at
// that point instead. With the script used up, bios_key_available is false at no cost of time
// and bios_read_key ends the run as starved. Keys given to push_key go into the BIOS buffer
// at once (it holds 1024).
//
// Handles 1 and 2 start as the console device: what is written to them is drawn into video
// memory through the BIOS teletype and recorded in stdout_bytes / stderr_bytes (other
// handles opened on "CON" count as standard output). Output of a child program that reaches
// the console is drawn and recorded the same way; a child's standard input is the null device.
// A child program runs in real time; the virtual clock follows it meanwhile.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "machine/hardware.h"

namespace headless {

// BIOS keystrokes, (scan code << 8) | character.
constexpr uint16_t key_backspace = keystroke_backspace;
constexpr uint16_t key_down = keystroke_down;
constexpr uint16_t key_enter = keystroke_enter;
constexpr uint16_t key_esc = keystroke_esc;
constexpr uint16_t key_f1 = keystroke_f1;
constexpr uint16_t key_f2 = keystroke_f2;
constexpr uint16_t key_page_down = keystroke_page_down;
constexpr uint16_t key_page_up = keystroke_page_up;
constexpr uint16_t key_up = keystroke_up;
// Not a keystroke: the script raises Ctrl-Break at this point, as the BIOS would.
constexpr uint16_t key_break = 0xFFFF;
// The keystroke a PC keyboard gives for a printable character or a control character.
uint16_t key_for(char c);
// Appends key_for of each character of text.
void add_text(std::vector<uint16_t>& keys, const std::string& text);

struct PortAccess {
    uint64_t time_us;
    uint16_t port;
    uint8_t value;
    bool is_write;
};

struct Options {
    std::vector<uint16_t> keys;                   // served in order; then the run ends as starved
    std::string directory;                        // current directory of the run; empty: as it is
    bool card_present = true;                     // does an OPL2 card answer at 388h?
    bool record_ports = false;                    // fill Result::ports
    uint64_t max_virtual_us = 3600ull * 1000000;  // a run past this ends as starved
    unsigned max_wall_seconds = 120;              // run: a child still running after this is killed
};

struct Result {
    int exit_code = -1;    // -1: starved, killed or crashed
    bool starved = false;  // waited for a key with none left, or ran past max_virtual_us
    int signal = 0;        // run: the signal that ended the child (a crash, the wall guard)
    std::array<uint8_t, 4000> video{};
    uint8_t cursor_row = 0, cursor_column = 0, cursor_start = 0, cursor_end = 0;
    bool cursor_visible = false;
    std::array<uint8_t, 768> dac{};
    std::string stdout_bytes;  // what went to handle 1
    std::string stderr_bytes;  // what went to handle 2
    std::vector<PortAccess> ports;
    uint64_t virtual_us = 0;
    uint32_t bios_ticks = 0;  // BIOS tick count at 0040:006C

    // The character and attribute of a cell, column and row from 0.
    uint8_t ch(int column, int row) const { return video[(row * 80 + column) * 2]; }
    uint8_t attr(int column, int row) const { return video[(row * 80 + column) * 2 + 1]; }
    // The characters of one row (80 bytes, CP437 as stored).
    std::string row_text(int row) const;
};

// Runs `program` on a fresh headless machine in a child process (so every module's state
// starts zeroed) and reports how it ended.
Result run(void (*program)(), const Options& options);

// In-process use for unit tests of single procedures: a fresh machine in this process.
// Ending the program (dos_exit) here is a test failure and aborts.
void reset(const Options& options);
Result snapshot();  // the machine as it stands now
void push_key(uint16_t keystroke);

}  // namespace headless
