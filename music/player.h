// The player's inner operations and state, for the engine and the tests.
#pragma once

#include <stdint.h>

#include "machine/hardware.h"  // the card's and the timer's ports
// 1193080 / 50: the PIT divisor for 50 ticks a second.
constexpr uint16_t music_fast_divisor = 23861;

void opl_write(uint8_t reg, uint8_t value);
bool music_detect_card();
void music_reset_card();
void music_exit_handler();
// Returns true when the interrupt is to be passed on to the saved handler.
bool music_timer_handler();
void music_tick();

extern volatile bool music_card_present;
extern volatile bool music_timer_hooked;
extern volatile bool music_playing;
extern volatile bool music_timer_fast;
extern uint16_t music_timer_divisor;
extern uint16_t music_tick_accumulator;
