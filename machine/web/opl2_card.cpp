// The OPL2 card at 388h/389h of the web machine: the register file and the two timers with the
// status flags that card detection reads; every register write goes to the page with its time,
// where the chip emulator in the sound worklet plays it.
#include "machine/emulated/card_timers.h"
#include "machine/web/web_machine.h"

extern "C" {
// page/library.js: a register write at `time_ms` on the machine's clock, during timer
// interrupt number `tick` (the count of interrupts taken so far).
void mvk_card_write(int reg, int value, double time_ms, uint32_t tick);
uint32_t web_timer_interrupts();
}

namespace {

constexpr uint8_t status_idle = 0x06;  // an OPL2 reads bits 2 and 1 as set

uint8_t selected;
uint8_t registers[256];
CardTimer timer1, timer2;

void update(CardTimer& t, uint64_t now) {
    const int which = &t == &timer1 ? 0 : 1;
    const uint8_t preset = registers[which == 0 ? opl_timer1_preset : opl_timer2_preset];
    update_card_timer(t, now, card_timer_period_us(which, preset),
                      card_timer_masked(which, registers[opl_timer_control]));
}

void update_timers() {
    const uint64_t now = web_clock_us();
    update(timer1, now);
    update(timer2, now);
}

void write_timer_control(uint8_t value) {
    if (write_card_timer_control(timer1, timer2, registers[opl_timer_control], value,
                                 web_clock_us()))
        registers[opl_timer_control] = value;
}

}  // namespace

void opl2_card_attach() {
    selected = 0;
    for (uint8_t& r : registers) r = 0;
    timer1 = CardTimer{};
    timer2 = CardTimer{};
}

uint8_t opl2_card_in(uint16_t port) {
    if (port != opl_index_port) return 0xFF;  // the registers are write-only
    // A tick's writes wait on hundreds of status reads: the clock only while a timer runs.
    if (timer1.running || timer2.running) update_timers();
    uint8_t status = status_idle;
    if (timer1.flag) status |= opl_status_timer1;
    if (timer2.flag) status |= opl_status_timer2;
    if (timer1.flag || timer2.flag) status |= opl_status_irq;
    return status;
}

void opl2_card_out(uint16_t port, uint8_t value) {
    if (port == opl_index_port) {
        selected = value;
        return;
    }
    const uint8_t r = selected;
    if (r >= opl_timer1_preset && r <= opl_timer_control) {
        update_timers();
        if (r == opl_timer_control)
            write_timer_control(value);
        else
            registers[r] = value;
    } else {
        registers[r] = value;
    }
    mvk_card_write(r, value, static_cast<double>(web_clock_us()) / 1000.0, web_timer_interrupts());
}
