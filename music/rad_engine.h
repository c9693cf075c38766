// The note and effect engine for RAD 1.0 modules. It reads the module in place, never past
// the size it was given, and drives the nine melodic OPL2 channels through opl_write.
#pragma once

#include <stdint.h>

// Takes the module whose header the player has checked and sets the position to the first
// line of the first order entry. A malformed module leaves parts empty; it never fails.
void rad_load(const uint8_t* module, uint16_t size);
// One timer tick: the next line when it is due, then the slides of every channel.
void rad_tick();

struct RadPosition {
    uint8_t order_position;  // order entry whose pattern plays
    uint8_t line;            // line to be read next
    uint8_t ticks_left;      // ticks until that line
    uint8_t speed;           // ticks per line
};
RadPosition rad_position();
