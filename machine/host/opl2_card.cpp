#include "machine/host/opl2_card.h"

#include <array>
#include <atomic>

#include "machine/hardware.h"
#include "machine/host/host_machine.h"

namespace {

constexpr uint8_t status_idle = 0x06;  // an OPL2 reads bits 2 and 1 as set
constexpr int max_listeners = 4;

struct CardTimer {
    bool running = false;
    bool flag = false;
    uint64_t start_us = 0;
    uint64_t checked_us = 0;  // overflows up to here are accounted for
};

bool present = false;
uint8_t selected = 0;
std::array<uint8_t, 256> registers{};
CardTimer timer1, timer2;
// Changed from the main thread, called from whichever thread holds the CPU lock.
std::array<std::atomic<OplWriteListener>, max_listeners> listeners{};

uint64_t period_us(const CardTimer& t) {
    const uint8_t preset =
        &t == &timer1 ? registers[opl_timer1_preset] : registers[opl_timer2_preset];
    const uint64_t count_us = &t == &timer1 ? 80 : 320;
    return (256 - preset) * count_us;
}

bool masked(const CardTimer& t) {
    return registers[opl_timer_control] & (&t == &timer1 ? opl_timer1_mask : opl_timer2_mask);
}

// Timers run on the host clock and are looked at only when something depends on them: a
// periodic counter whose flag latches at the first overflow after the last look.
void update(CardTimer& t, uint64_t now) {
    if (!t.running || now <= t.checked_us) return;
    const uint64_t period = period_us(t);
    const uint64_t before = (t.checked_us - t.start_us) / period;
    const uint64_t after = (now - t.start_us) / period;
    if (after > before && !masked(t)) t.flag = true;
    t.checked_us = now;
}

void update_timers() {
    const uint64_t now = host_clock_us();
    update(timer1, now);
    update(timer2, now);
}

void write_timer_control(uint8_t value) {
    update_timers();
    if (value & opl_timer_irq_reset) {
        timer1.flag = timer2.flag = false;
        return;
    }
    const uint8_t old = registers[opl_timer_control];
    registers[opl_timer_control] = value;
    if (value & opl_timer1_mask) timer1.flag = false;
    if (value & opl_timer2_mask) timer2.flag = false;
    const uint64_t now = host_clock_us();
    CardTimer* timers[2] = {&timer1, &timer2};
    for (int i = 0; i < 2; ++i) {
        const uint8_t bit = static_cast<uint8_t>(1 << i);
        CardTimer& t = *timers[i];
        if ((value & bit) && !(old & bit)) {
            t.running = true;
            t.start_us = t.checked_us = now;
        } else if (!(value & bit)) {
            t.running = false;
        }
    }
}

uint8_t card_in(uint16_t port) {
    if (port != opl_index_port) return 0xFF;  // the registers are write-only
    update_timers();
    uint8_t status = status_idle;
    if (timer1.flag) status |= opl_status_timer1;
    if (timer2.flag) status |= opl_status_timer2;
    if (timer1.flag || timer2.flag) status |= opl_status_irq;
    return status;
}

void card_out(uint16_t port, uint8_t value) {
    if (port == opl_index_port) {
        selected = value;
        return;
    }
    if (selected == opl_timer_control) {
        write_timer_control(value);
    } else {
        if (selected == opl_timer1_preset || selected == opl_timer2_preset) update_timers();
        registers[selected] = value;
    }
    const uint64_t now = host_clock_us();
    for (const auto& slot : listeners) {
        const OplWriteListener l = slot.load();
        if (l != nullptr) l(now, selected, value);
    }
}

uint8_t absent_in(uint16_t) {
    return 0xFF;
}
void absent_out(uint16_t, uint8_t) {}

}  // namespace

void opl2_card_attach(bool card_present) {
    present = card_present;
    selected = 0;
    registers.fill(0);
    timer1 = CardTimer{};
    timer2 = CardTimer{};
    if (present)
        host_register_ports(opl_index_port, opl_data_port, card_in, card_out);
    else
        host_register_ports(opl_index_port, opl_data_port, absent_in, absent_out);
}

void opl2_card_add_listener(OplWriteListener listener) {
    for (const auto& slot : listeners)
        if (slot.load() == listener) return;
    for (auto& slot : listeners) {
        OplWriteListener empty = nullptr;
        if (slot.compare_exchange_strong(empty, listener)) return;
    }
}

void opl2_card_remove_listener(OplWriteListener listener) {
    for (auto& slot : listeners) {
        OplWriteListener l = listener;
        slot.compare_exchange_strong(l, nullptr);
    }
}

bool opl2_card_present() {
    return present;
}

uint8_t opl2_card_register(uint8_t reg) {
    return registers[reg];
}
