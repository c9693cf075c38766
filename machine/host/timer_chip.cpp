/*
 * Imitates the PC's timer and interrupt controller: writes to their ports set the divisor, the
 * mask and the end of interrupt, and ticks run the timer interrupt on the emulated CPU. Ticks come
 * from a thread in real time, or from virtual_advance_to when time is virtual and moves only as
 * the program waits. Both raise a request that is delivered at once or held until a later check
 * finds the CPU ready. The chip's state changes under the CPU lock; what other threads read is
 * atomic. Attach must come before start, which looks at the chosen kind of time.
 */
#include "machine/host/timer_chip.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "machine/hardware.h"
#include "machine/host/cpu.h"
#include "machine/host/host_internal.h"
#include "machine/machine.h"

namespace {

//   20h  write: EOI (001xxxxxb, non-specific or specific); read: 00h
//   21h  interrupt mask, bit 0 masks the timer
//   40h  channel 0 divisor, low byte then high byte (0 = 65536); read: FFh
//   43h  control: a byte for channel 0 makes the next 40h write a low byte

using Steady = std::chrono::steady_clock;

// The count goes back to 0 on reaching this, so the highest value seen is 0x1800AF.
constexpr uint32_t bios_ticks_per_day = 0x1800B0;

struct TimerChip {
    bool virtual_time = false;
    Steady::time_point start_time;
    HostAtomic<uint64_t> virtual_now{0};
    // Under the CPU lock.
    uint32_t pit_divisor = 65536;  // 1..65536
    uint8_t pit_low_byte = 0;
    bool pit_want_high = false;
    uint64_t next_tick_pit = 65536;  // PIT clock count of the next tick since attach (virtual)
    bool irq_pending = false;
    bool in_service = false;
    uint8_t pic_mask = 0;
    // Read from any thread.
    HostAtomic<uint32_t> bios_ticks{0};
    HostAtomic<uint32_t> eoi_count{0};
    HostAtomic<uint32_t> divisor_seen{65536};
};
TimerChip chip;

// The timer thread sleeps on this; a new divisor or the stop wakes it.
std::mutex timer_mutex;
std::condition_variable timer_cv;
std::atomic<bool> timer_stop{false};
std::thread timer_thread;

uint64_t real_now_us() {
    return std::chrono::duration_cast<std::chrono::microseconds>(Steady::now() - chip.start_time)
        .count();
}

// The request is cleared before the handler runs, so one raised meanwhile is kept, and in_service
// then holds it back until the handler's EOI.
void deliver_timer_interrupt() {
    chip.irq_pending = false;
    chip.in_service = true;
    cpu_run_interrupt(timer_interrupt);
}

bool can_deliver() {
    return !chip.in_service && !cpu_in_interrupt() && (chip.pic_mask & pic_timer_bit) == 0 &&
           cpu_accepts_interrupts();
}

// A pending request is a flag, not a count: ticks that arrive while one is held back merge into
// it.
void raise_timer_request() {
    chip.irq_pending = true;
    timer_chip_check_pending();
}

// Rounds up, so a tick is never placed before its PIT count has been reached.
uint64_t pit_to_us(uint64_t count) {
    return (count * 1000000 + pit_clock_hz - 1) / pit_clock_hz;
}

// Runs each tick due up to t at its own moment, so a handler reads the tick's time from the clock
// and not t.
void virtual_advance_to(uint64_t t) {
    CpuGuard guard;
    while (pit_to_us(chip.next_tick_pit) <= t) {
        chip.virtual_now.store(std::max(chip.virtual_now.load(), pit_to_us(chip.next_tick_pit)));
        // Moved on before the handler runs: a handler that waits comes back into this function and
        // must not find the same tick due again.
        chip.next_tick_pit += chip.pit_divisor;
        raise_timer_request();
        if (chip.irq_pending) {  // held back: the ticks up to t are lost, skip them at once
            uint64_t t_pit = t * pit_clock_hz / 1000000;
            // Lands on the first tick after t without losing the phase: with the next tick at 100,
            // t at count 350 and a divisor of 100, it adds (250 / 100 + 1) * 100 = 300 and gives
            // 400.
            if (chip.next_tick_pit <= t_pit)
                chip.next_tick_pit +=
                    ((t_pit - chip.next_tick_pit) / chip.pit_divisor + 1) * chip.pit_divisor;
        }
    }
    // A handler that waited may already have taken the clock past t, and it must not go back.
    if (t > chip.virtual_now.load()) chip.virtual_now.store(t);
}

std::chrono::nanoseconds tick_period(uint32_t divisor) {
    return std::chrono::nanoseconds(static_cast<int64_t>(divisor) * 1000000000 / pit_clock_hz);
}

void timer_thread_main() {
    uint32_t divisor = chip.divisor_seen.load();
    Steady::time_point next = Steady::now() + tick_period(divisor);
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(timer_mutex);
            timer_cv.wait_until(lock, next, [] { return timer_stop.load(); });
            if (timer_stop.load()) return;
            if (Steady::now() < next) continue;  // spurious
        }
        {
            CpuGuard guard;  // waits while the main thread has interrupts disabled
            // Asked again because the stop may have come while this thread waited for the CPU
            // lock; no interrupt may run after it.
            if (timer_stop.load()) return;
            raise_timer_request();
            // Read after the handler, so a divisor it has just set already gives the next period.
            divisor = chip.pit_divisor;
        }
        // The PIT keeps its phase; ticks missed while held back are lost.
        next += tick_period(divisor);
        Steady::time_point now = Steady::now();
        if (next < now) {
            auto p = tick_period(divisor);
            // With a period of 55 ms and a lag of 120 ms this adds 2 + 1 periods, 165 ms, and the
            // next tick is 45 ms ahead.
            next += p * ((now - next) / p + 1);
        }
    }
}

uint8_t pic_in(uint16_t port) {
    return port == pic_mask_port ? chip.pic_mask : 0x00;
}

void pic_out(uint16_t port, uint8_t value) {
    if (port == pic_mask_port) {
        chip.pic_mask = value;
        // Unmasking the timer lets a request held back by the mask through at once.
        timer_chip_check_pending();
        return;
    }
    if ((value & pic_eoi_mask) == pic_end_of_interrupt) {
        chip.in_service = false;
        chip.eoi_count.fetch_add(1);
        // Inside a handler the request stays pending; the loop in timer_chip_check_pending looks
        // again once the handler has returned.
        if (!cpu_in_interrupt()) timer_chip_check_pending();
    }
}

uint8_t pit_in(uint16_t) {
    return 0xFF;
}

void pit_out(uint16_t port, uint8_t value) {
    if (port == pit_control_port) {
        // Drops a low byte still waiting for its partner, so the next two writes pair up
        // correctly.
        if ((value & pit_channel_mask) == 0)
            chip.pit_want_high = false;  // channel 0: low byte first
        return;
    }
    if (port != pit_channel0_port) return;
    if (!chip.pit_want_high) {
        chip.pit_low_byte = value;
        chip.pit_want_high = true;
        return;
    }
    chip.pit_want_high = false;
    uint32_t d = chip.pit_low_byte | (static_cast<uint32_t>(value) << 8);
    // Low byte 00h then high byte 40h gives 16384; two zeros give 65536. The tick already
    // scheduled keeps its time, and the new divisor counts from the one after it.
    chip.pit_divisor = d == 0 ? 65536 : d;
    chip.divisor_seen.store(chip.pit_divisor);
}

}  // namespace

void timer_chip_attach(bool virtual_time) {
    // Resets everything, the tick count and a pending request included, before the ports can reach
    // it.
    chip = TimerChip{};
    chip.virtual_time = virtual_time;
    chip.start_time = Steady::now();
    host_register_ports(pic_command_port, pic_mask_port, pic_in, pic_out);
    host_register_ports(pit_channel0_port, pit_control_port, pit_in, pit_out);
}

void timer_chip_start() {
    if (chip.virtual_time || timer_thread.joinable()) return;
    timer_stop.store(false);
    timer_thread = std::thread(timer_thread_main);
}

void timer_chip_stop() {
    if (!timer_thread.joinable()) return;
    timer_stop.store(true);
    { std::lock_guard<std::mutex> lock(timer_mutex); }
    timer_cv.notify_all();
    // A handler running on the timer thread can end up here, and a thread cannot join itself; it
    // is let go and leaves its loop at the next look at timer_stop.
    if (std::this_thread::get_id() == timer_thread.get_id()) {
        timer_thread.detach();
        return;
    }
    // The timer thread may be waiting for the CPU lock this thread holds.
    int holds = cpu_release_all();
    timer_thread.join();
    cpu_take_back(holds);
}

void timer_chip_check_pending() {
    // Goes round again only when a new request came in during the handler and its EOI was sent;
    // the limit keeps handlers that last longer than a tick from holding the caller forever.
    for (int guard = 0; guard < 4 && chip.irq_pending && can_deliver(); ++guard)
        deliver_timer_interrupt();
}

void timer_chip_bios_clock() {
    uint32_t t = chip.bios_ticks.load() + 1;
    if (t >= bios_ticks_per_day) t = 0;
    chip.bios_ticks.store(t);
    port_out(pic_command_port, pic_end_of_interrupt);
}

std::chrono::steady_clock::time_point timer_chip_real_time(uint64_t clock_us) {
    return chip.start_time + std::chrono::microseconds(clock_us);
}

// --- host_machine.h ------------------------------------------------------------------------

uint64_t host_clock_us() {
    return chip.virtual_time ? chip.virtual_now.load() : real_now_us();
}

bool host_virtual_time() {
    return chip.virtual_time;
}

void host_wait_until_us(uint64_t t) {
    if (chip.virtual_time) {
        const HostHarness* harness = host_harness();
        // A wait beyond the harness's limit runs the ticks up to the limit first and then reports
        // it; if starved returns, the wait goes on to t.
        if (harness != nullptr && harness->starved != nullptr && t > harness->max_virtual_us) {
            virtual_advance_to(harness->max_virtual_us);
            harness->starved();
        }
        virtual_advance_to(t);
        return;
    }
    if (t <= real_now_us()) return;
    CpuYield yield;
    std::this_thread::sleep_until(timer_chip_real_time(t));
}

uint16_t host_pit_divisor() {
    // 65536 does not fit and comes out as 0, the same value a program writes to ask for it.
    return static_cast<uint16_t>(chip.divisor_seen.load());
}

uint32_t host_bios_ticks() {
    return chip.bios_ticks.load();
}

uint32_t host_eoi_count() {
    return chip.eoi_count.load();
}

void delay_ms(uint16_t ms) {
    host_wait_until_us(host_clock_us() + uint64_t{ms} * 1000);
}
