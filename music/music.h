// Background music: a RAD 1.0 module played on the OPL2 card from the timer interrupt.
#pragma once

#include <stdint.h>

extern const uint8_t music_module[];
extern const uint16_t music_module_size;

void music_hook_timer();
// The module is read in place and never past `size` bytes; the one-argument call plays the
// built-in tune. Status 0 playing, 1 no card, 2 timer not hooked, 3 not "RAD ", 4 not 1.0.
uint8_t music_play_module(const uint8_t* module, uint16_t size = music_module_size);
void music_stop();
bool music_is_playing();
