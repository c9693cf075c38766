// Background music: a RAD 1.0 module played on the OPL2 card from the timer interrupt.
#pragma once

#include <stdint.h>

extern const uint8_t music_module[];
extern const uint16_t music_module_size;

void music_hook_timer();
uint8_t music_play_module(const uint8_t* module);
void music_stop();
bool music_is_playing();
