// PIT channel 0, the interrupt controller and the clock of the web machine, and the waits that
// give the browser its turn. Timer interrupts fall due at the PIT's rate on the browser's
// clock and are delivered at the program's waits; ticks the page could not take in time (a
// busy or hidden page) are lost, as on a PC whose timer interrupt is held back.
#include <emscripten.h>

#include "machine/machine.h"
#include "machine/web/web_machine.h"

extern "C" {
// page/library.js: sleeps for `ms`, the browser running meanwhile; with wake_on_key a key or
// a break ends the sleep early.
void mvk_wait(double ms, int wake_on_key);
}

namespace {

constexpr uint32_t bios_ticks_per_day = 0x1800B0;
// A page that could not run for longer than this many ticks takes only the last of them.
constexpr uint64_t most_ticks_caught_up = 4;

struct TimerChip {
    double start_ms = 0;
    uint32_t pit_divisor = 65536;  // 1..65536
    uint8_t pit_low_byte = 0;
    bool pit_want_high = false;
    uint64_t next_tick_pit = 65536;  // PIT clock count of the next tick since start
    bool irq_pending = false;
    bool in_service = false;
    uint8_t pic_mask = 0;
    uint32_t bios_ticks = 0;
    uint32_t delivered = 0;  // timer interrupts run so far
};
TimerChip chip;

uint64_t pit_to_us(uint64_t count) {
    return (count * 1000000 + pit_clock_hz - 1) / pit_clock_hz;
}

bool can_deliver() {
    return chip.irq_pending && !chip.in_service && (chip.pic_mask & pic_timer_bit) == 0 &&
           cpu_accepts_timer_interrupt();
}

void deliver_pending() {
    while (can_deliver()) {
        chip.irq_pending = false;
        chip.in_service = true;
        ++chip.delivered;
        cpu_run_timer_interrupt();
    }
}

// Raises the requests of the ticks due by now and delivers what can be delivered.
void run_due_ticks() {
    const uint64_t now = web_clock_us();
    const uint64_t now_pit = now * pit_clock_hz / 1000000;
    if (chip.next_tick_pit + most_ticks_caught_up * chip.pit_divisor < now_pit)
        chip.next_tick_pit += (now_pit - chip.next_tick_pit) / chip.pit_divisor * chip.pit_divisor;
    while (pit_to_us(chip.next_tick_pit) <= now) {
        chip.next_tick_pit += chip.pit_divisor;
        chip.irq_pending = true;
        deliver_pending();
    }
}

}  // namespace

void timer_chip_attach() {
    chip = TimerChip{};
    chip.start_ms = emscripten_get_now();
}

uint8_t timer_chip_in(uint16_t port) {
    if (port == pic_mask_port) return chip.pic_mask;
    if (port == pic_command_port) return 0x00;
    return 0xFF;
}

void timer_chip_out(uint16_t port, uint8_t value) {
    switch (port) {
        case pic_mask_port:
            chip.pic_mask = value;
            deliver_pending();
            break;
        case pic_command_port:
            if ((value & pic_eoi_mask) == pic_end_of_interrupt) chip.in_service = false;
            break;
        case pit_control_port:
            if ((value & pit_channel_mask) == 0) chip.pit_want_high = false;
            break;
        case pit_channel0_port:
            if (!chip.pit_want_high) {
                chip.pit_low_byte = value;
                chip.pit_want_high = true;
            } else {
                chip.pit_want_high = false;
                uint32_t d = chip.pit_low_byte | (static_cast<uint32_t>(value) << 8);
                chip.pit_divisor = d == 0 ? 65536 : d;
            }
            break;
        default:
            break;
    }
}

void timer_chip_bios_clock() {
    if (++chip.bios_ticks >= bios_ticks_per_day) chip.bios_ticks = 0;
    port_out(pic_command_port, pic_end_of_interrupt);
}

void timer_chip_check_pending() {
    deliver_pending();
}

uint64_t web_clock_us() {
    const double ms = emscripten_get_now() - chip.start_ms;
    return ms <= 0 ? 0 : static_cast<uint64_t>(ms * 1000.0);
}

void web_wait_until_us(uint64_t t, bool wake_on_key) {
    for (;;) {
        run_due_ticks();
        const uint64_t now = web_clock_us();
        if (now >= t) return;
        if (wake_on_key && (bios_key_available() || break_pending())) return;
        uint64_t until = t;
        const uint64_t tick_us = pit_to_us(chip.next_tick_pit);
        if (tick_us < until && (chip.pic_mask & pic_timer_bit) == 0) until = tick_us;
        if (until > now) mvk_wait(static_cast<double>(until - now) / 1000.0, wake_on_key ? 1 : 0);
    }
}

void delay_ms(uint16_t ms) {
    web_wait_until_us(web_clock_us() + uint64_t{ms} * 1000, false);
}

// For the page's tests: how many timer interrupts the program has taken.
extern "C" EMSCRIPTEN_KEEPALIVE uint32_t web_timer_interrupts() {
    return chip.delivered;
}

extern "C" EMSCRIPTEN_KEEPALIVE uint32_t web_pit_divisor() {
    return chip.pit_divisor;
}
