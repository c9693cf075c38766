// Helpers for the music tests: small RAD 1.0 modules built in the test, and the OPL register
// writes read back out of the recorded port traffic.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "machine/host/headless.h"

namespace music_test {

// A note cell of a pattern line, as the engine reads it.
struct Cell {
    int line;
    int channel;
    int note;    // 0 none, 1..12 C#..C, 15 key off
    int octave;  // 0..7
    int instrument;
    int effect;  // 0..15
    int param;
};

struct Module {
    bool slow_timer = true;
    int speed = 1;
    std::string description;                        // empty: no description
    std::vector<std::vector<uint8_t>> instruments;  // numbered from 1, 11 bytes each
    std::vector<int> instrument_numbers;            // in place of 1, 2, ... when given
    std::vector<uint8_t> orders = {0};
    std::vector<std::vector<Cell>> patterns = {{}};  // cells in line order
    std::vector<uint8_t> bytes() const;
};

// An instrument whose bytes are easy to tell apart: byte i holds base + i; the carrier
// level byte (2) holds KSL 1 and total level 16 (50h).
std::vector<uint8_t> test_instrument(uint8_t base);

// One register write of the player, as opl_write made it.
struct OplWrite {
    uint64_t time_us;
    uint8_t reg;
    uint8_t value;
    int reads_after_index;
    int reads_after_value;
};

// The OPL register writes in the port log, in order. Status reads after a value count to it
// up to the next index write.
std::vector<OplWrite> opl_trace(const std::vector<headless::PortAccess>& ports);

// In-process: the length of the machine's port log, and the writes made since a length.
size_t port_log_size();
std::vector<OplWrite> opl_writes_since(size_t first_port);

// The expected silencing pass: 20h..42h = 0, 43h..54h = 3Fh, 55h..F5h = 0.
std::vector<std::pair<uint8_t, uint8_t>> silencing_pattern();

std::vector<std::pair<uint8_t, uint8_t>> pairs(const std::vector<OplWrite>& writes);

}  // namespace music_test
