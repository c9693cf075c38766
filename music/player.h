// The player's inner operations and state, for the engine and the tests.
#pragma once

#include <stdint.h>

constexpr uint16_t opl_index_port = 0x388;
constexpr uint16_t opl_data_port = 0x389;
constexpr uint16_t pit_control_port = 0x43;
constexpr uint16_t pit_channel0_port = 0x40;
constexpr uint16_t pic_command_port = 0x20;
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
