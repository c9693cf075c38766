#include "machine/host/opl2_card.h"

#include <array>
#include <atomic>
#include <mutex>

#include "machine/emulated/card_timers.h"
#include "machine/hardware.h"
#include "machine/host/host_machine.h"

namespace {

// The card takes its port accesses without the CPU lock (a tick's writes wait on hundreds of
// status reads). The program writes it from one place at a time, as a real card needs, so
// the atomics are only there to keep two careless writers from tearing its state; the timers
// have a guard of their own, and the status is published for lock-free reads.
constexpr uint8_t status_idle = 0x06;  // an OPL2 reads bits 2 and 1 as set
constexpr int max_listeners = 4;
constexpr uint64_t never = ~0ull;

std::atomic<bool> present{false};
std::atomic<uint8_t> selected{0};
std::array<std::atomic<uint8_t>, 256> registers{};
std::mutex timer_guard;
CardTimer timer1, timer2;  // under timer_guard
// Host time from which each timer's status flag reads set: 0 once set, never while it
// cannot be set (stopped or masked).
std::array<std::atomic<uint64_t>, 2> flag_from{};
// Changed from the main thread, called from whichever thread writes the card.
std::array<std::atomic<OplWriteListener>, max_listeners> listeners{};
std::atomic<int> listener_count{0};

uint8_t reg(uint8_t r) {
    return registers[r].load(std::memory_order_relaxed);
}

uint64_t period_us(const CardTimer& t) {
    const int which = &t == &timer1 ? 0 : 1;
    return card_timer_period_us(which, reg(which == 0 ? opl_timer1_preset : opl_timer2_preset));
}

bool masked(const CardTimer& t) {
    return card_timer_masked(&t == &timer1 ? 0 : 1, reg(opl_timer_control));
}

// Timers run on the host clock.
void update(CardTimer& t, uint64_t now) {
    update_card_timer(t, now, period_us(t), masked(t));
}

void update_timers() {
    const uint64_t now = host_clock_us();
    update(timer1, now);
    update(timer2, now);
}

uint64_t first_flag_us(const CardTimer& t) {
    if (t.flag) return 0;
    if (!t.running || masked(t)) return never;
    const uint64_t period = period_us(t);
    return t.start_us + ((t.checked_us - t.start_us) / period + 1) * period;
}

uint8_t status_at(uint64_t flag1_us, uint64_t flag2_us, uint64_t now) {
    uint8_t status = status_idle;
    if (now >= flag1_us) status |= opl_status_timer1;
    if (now >= flag2_us) status |= opl_status_timer2;
    if (now >= flag1_us || now >= flag2_us) status |= opl_status_irq;
    return status;
}

// After a change of the timers: while neither flag can change by itself, the status reads
// the same until the next write and the dispatch answers it without asking the card.
void publish_status() {
    const uint64_t f1 = first_flag_us(timer1);
    const uint64_t f2 = first_flag_us(timer2);
    flag_from[0].store(f1);
    flag_from[1].store(f2);
    if ((f1 == 0 || f1 == never) && (f2 == 0 || f2 == never))
        host_fix_port_answer(opl_index_port, status_at(f1, f2, 0));
    else
        host_unfix_port_answer(opl_index_port);
}

void write_timer_control(uint8_t value) {
    update_timers();
    if (write_card_timer_control(timer1, timer2, reg(opl_timer_control), value, host_clock_us()))
        registers[opl_timer_control].store(value, std::memory_order_relaxed);
}

[[gnu::noinline]] void tell_listeners(uint8_t r, uint8_t value) {
    const uint64_t now = host_clock_us();
    for (const auto& slot : listeners) {
        const OplWriteListener l = slot.load();
        if (l != nullptr) l(now, r, value);
    }
}

// Out of line, as is tell_listeners: what a tick's writes take, the register store, stays a few
// instructions.
[[gnu::noinline]] void write_timer_register(uint8_t r, uint8_t value) {
    {
        std::lock_guard<std::mutex> lock(timer_guard);
        if (r == opl_timer_control) {
            write_timer_control(value);
        } else {
            update_timers();
            registers[r].store(value, std::memory_order_relaxed);
        }
        publish_status();
    }
    if (listener_count.load(std::memory_order_relaxed) != 0) tell_listeners(r, value);
}

uint8_t card_in(uint16_t port) {
    if (port != opl_index_port) return 0xFF;  // the registers are write-only
    const uint64_t f1 = flag_from[0].load();
    const uint64_t f2 = flag_from[1].load();
    return status_at(f1, f2, f1 == never && f2 == never ? 0 : host_clock_us());
}

void card_select(uint16_t, uint8_t value) {
    selected.store(value, std::memory_order_relaxed);
}

// Only tail calls, so that a register write needs no stack frame.
void card_write(uint16_t, uint8_t value) {
    const uint8_t r = selected.load(std::memory_order_relaxed);
    if (r >= opl_timer1_preset && r <= opl_timer_control) return write_timer_register(r, value);
    registers[r].store(value, std::memory_order_relaxed);
    if (listener_count.load(std::memory_order_relaxed) != 0) tell_listeners(r, value);
}

uint8_t absent_in(uint16_t) {
    return 0xFF;
}
void absent_out(uint16_t, uint8_t) {}

}  // namespace

void opl2_card_attach(bool card_present) {
    present.store(card_present);
    selected.store(0);
    for (auto& r : registers) r.store(0, std::memory_order_relaxed);
    if (card_present) {
        host_register_lock_free_ports(opl_index_port, opl_index_port, card_in, card_select);
        host_register_lock_free_ports(opl_data_port, opl_data_port, card_in, card_write);
        std::lock_guard<std::mutex> lock(timer_guard);
        timer1 = CardTimer{};
        timer2 = CardTimer{};
        publish_status();
    } else {
        host_register_lock_free_ports(opl_index_port, opl_data_port, absent_in, absent_out);
        host_fix_port_answer(opl_index_port, 0xFF);
    }
}

void opl2_card_add_listener(OplWriteListener listener) {
    for (const auto& slot : listeners)
        if (slot.load() == listener) return;
    for (auto& slot : listeners) {
        OplWriteListener empty = nullptr;
        if (slot.compare_exchange_strong(empty, listener)) {
            listener_count.fetch_add(1);
            return;
        }
    }
}

void opl2_card_remove_listener(OplWriteListener listener) {
    for (auto& slot : listeners) {
        OplWriteListener l = listener;
        if (slot.compare_exchange_strong(l, nullptr)) listener_count.fetch_sub(1);
    }
}

bool opl2_card_present() {
    return present.load();
}

uint8_t opl2_card_register(uint8_t r) {
    return reg(r);
}
