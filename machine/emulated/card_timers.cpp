/*
 * Works out the overflows of the two card timers from timestamps instead of running them. The
 * machine passes in the time, and update_card_timer compares whole periods since the start at the
 * last look and now. A timer should be brought up to date before its control bits or period
 * change, because the time since the last look is judged by the values passed in.
 */
#include "machine/emulated/card_timers.h"

#include "machine/hardware.h"

uint64_t card_timer_period_us(int which, uint8_t preset) {
    const uint64_t count_us = which == 0 ? 80 : 320;
    // From 80 us at preset 255 to 20,480 us at preset 0 for timer 1; never 0, which the update
    // divides by.
    return (256 - preset) * count_us;
}

bool card_timer_masked(int which, uint8_t control) {
    return control & (which == 0 ? opl_timer1_mask : opl_timer2_mask);
}

void update_card_timer(CardTimer& t, uint64_t now, uint64_t period, bool masked) {
    if (!t.running || now <= t.checked_us) return;
    const uint64_t before = (t.checked_us - t.start_us) / period;
    const uint64_t after = (now - t.start_us) / period;
    // With a period of 80 us, looks at 70 and 90 us count 0 and 1 periods, so the flag latches. A
    // masked overflow is lost for good, since the time checked moves on regardless.
    if (after > before && !masked) t.flag = true;
    t.checked_us = now;
}

bool write_card_timer_control(CardTimer& timer1, CardTimer& timer2, uint8_t old, uint8_t value,
                              uint64_t now) {
    // The reset bit overrides the rest of the value: no timer starts or stops.
    if (value & opl_timer_irq_reset) {
        timer1.flag = timer2.flag = false;
        return false;
    }
    if (value & opl_timer1_mask) timer1.flag = false;
    if (value & opl_timer2_mask) timer2.flag = false;
    CardTimer* timers[2] = {&timer1, &timer2};
    for (int i = 0; i < 2; ++i) {
        const uint8_t bit = static_cast<uint8_t>(1 << i);
        CardTimer& t = *timers[i];
        // Only a start bit going from 0 to 1 restarts the count; writing 1 again leaves a running
        // timer in phase.
        if ((value & bit) && !(old & bit)) {
            t.running = true;
            t.start_us = t.checked_us = now;
        } else if (!(value & bit)) {
            t.running = false;
        }
    }
    return true;
}
