// The OPL2 card's two timers as both emulated machines model them: periodic counters that
// are looked at only when something depends on them, whose flags latch at the first overflow
// after the last look. The machine keeps the register file and reads its clock itself.
#pragma once

#include <stdint.h>

struct CardTimer {
    bool running = false;
    bool flag = false;
    uint64_t start_us = 0;
    uint64_t checked_us = 0;  // overflows up to here are accounted for
};

// Timer 1 (which 0) steps every 80 us, timer 2 every 320 us, from its preset up to 256.
uint64_t card_timer_period_us(int which, uint8_t preset);
bool card_timer_masked(int which, uint8_t control);
void update_card_timer(CardTimer& timer, uint64_t now_us, uint64_t period_us, bool masked);
// A write of the timer control register (04h) at now_us. False for an IRQ reset, which only
// clears both flags and is not stored as the register.
bool write_card_timer_control(CardTimer& timer1, CardTimer& timer2, uint8_t old_control,
                              uint8_t value, uint64_t now_us);
