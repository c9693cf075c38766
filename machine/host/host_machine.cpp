// The host machine's CPU side: interrupt flag, timer, vectors, ports, video memory, cursor,
// keyboard and the way out. DOS services are in dos_host.cpp.
#include "machine/host/host_machine.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

#include "machine/host/host_internal.h"
#include "machine/machine.h"

namespace {

using Steady = std::chrono::steady_clock;

constexpr uint64_t pit_hz = 1193182;
constexpr uint32_t bios_ticks_per_day = 0x1800B0;

// Vector tokens: start-up handlers, the program's own handlers, timer entries.
constexpr InterruptVector startup_token = 0xF0000000u;
constexpr InterruptVector program_token = 0xE0000000u;
constexpr InterruptVector timer_entry_token = 0xD0000000u;
constexpr InterruptVector token_kind_mask = 0xFF000000u;

HostConfig config;
bool initialised = false;
const HostHarness* harness = nullptr;

// --- the CPU lock ------------------------------------------------------------------------
std::mutex cpu_mutex;
thread_local int cpu_depth = 0;
thread_local bool in_interrupt = false;
std::atomic<bool> interrupt_flag{true};
std::thread::id main_thread;

void cpu_acquire() {
    if (cpu_depth++ == 0) cpu_mutex.lock();
}
void cpu_release() {
    if (--cpu_depth == 0) cpu_mutex.unlock();
}
struct CpuGuard {
    CpuGuard() { cpu_acquire(); }
    ~CpuGuard() { cpu_release(); }
};

// While the main thread waits with interrupts enabled, the timer thread may interrupt it.
struct CpuYield {
    int saved = 0;
    CpuYield() {
        if (cpu_depth > 0 && !in_interrupt && interrupt_flag.load() &&
            std::this_thread::get_id() == main_thread) {
            saved = cpu_depth;
            cpu_depth = 0;
            cpu_mutex.unlock();
        }
    }
    ~CpuYield() {
        if (saved > 0) {
            cpu_mutex.lock();
            cpu_depth = saved;
        }
    }
};

// --- clock ---------------------------------------------------------------------------------
Steady::time_point start_time;
std::atomic<uint64_t> virtual_now{0};

uint64_t real_now_us() {
    return std::chrono::duration_cast<std::chrono::microseconds>(Steady::now() - start_time)
        .count();
}

// --- timer state (under the CPU lock) -------------------------------------------------------
uint32_t pit_divisor = 65536;  // 1..65536
uint8_t pit_low_byte = 0;
bool pit_want_high = false;
uint64_t next_tick_pit = 65536;  // PIT clock count of the next tick since init (virtual)
bool irq_pending = false;
bool in_service = false;
uint8_t pic_mask = 0;
std::atomic<uint32_t> bios_ticks{0};
std::atomic<uint32_t> eoi_count{0};
InterruptVector vectors[256];

struct TimerEntry {
    bool (*service)();
    const InterruptVector* chain;
};
constexpr int max_timer_entries = 16;
TimerEntry timer_entries[max_timer_entries];
int timer_entry_count = 0;

constexpr uint8_t program_vector_numbers[] = {0x00, 0x1B, 0x23, 0x24};
InterruptVector saved_program_vectors[4];

// The timer thread sleeps on this; a new divisor or the stop wakes it.
std::mutex timer_mutex;
std::condition_variable timer_cv;
std::atomic<bool> timer_stop{false};
std::atomic<uint32_t> timer_divisor_seen{65536};
std::thread timer_thread;

void run_token(InterruptVector token, int depth);

void bios_clock_handler() {
    uint32_t t = bios_ticks.load() + 1;
    if (t >= bios_ticks_per_day) t = 0;
    bios_ticks.store(t);
    port_out(0x20, 0x20);
}

void run_token(InterruptVector token, int depth) {
    if (depth > 16) return;
    if (token == (startup_token | 0x08)) {
        bios_clock_handler();
    } else if ((token & token_kind_mask) == timer_entry_token) {
        uint32_t index = token & 0xFFFF;
        if (index >= static_cast<uint32_t>(timer_entry_count)) return;
        TimerEntry entry = timer_entries[index];
        if (entry.service() && entry.chain != nullptr) run_token(*entry.chain, depth + 1);
    }
    // Any other token stands for a handler that just returns.
}

// Delivers interrupt 08h now (CPU lock held).
void deliver_timer_interrupt() {
    irq_pending = false;
    in_service = true;
    bool was = in_interrupt;
    in_interrupt = true;
    run_token(vectors[0x08], 0);
    in_interrupt = was;
}

bool can_deliver() {
    return !in_service && !in_interrupt && (pic_mask & 1) == 0 &&
           (interrupt_flag.load() || std::this_thread::get_id() != main_thread);
}

// A latched request goes in as soon as nothing holds it back.
void check_pending() {
    for (int guard = 0; guard < 4 && irq_pending && can_deliver(); ++guard)
        deliver_timer_interrupt();
}

void raise_timer_request() {
    irq_pending = true;
    check_pending();
}

uint64_t pit_to_us(uint64_t count) {
    return (count * 1000000 + pit_hz - 1) / pit_hz;
}

void virtual_advance_to(uint64_t t) {
    CpuGuard guard;
    while (pit_to_us(next_tick_pit) <= t) {
        virtual_now.store(std::max(virtual_now.load(), pit_to_us(next_tick_pit)));
        next_tick_pit += pit_divisor;
        raise_timer_request();
        if (irq_pending) {  // held back: the ticks up to t are lost, skip them at once
            uint64_t t_pit = t * pit_hz / 1000000;
            if (next_tick_pit <= t_pit)
                next_tick_pit += ((t_pit - next_tick_pit) / pit_divisor + 1) * pit_divisor;
        }
    }
    if (t > virtual_now.load()) virtual_now.store(t);
}

void timer_thread_main() {
    Steady::time_point next = Steady::now();
    uint32_t divisor = timer_divisor_seen.load();
    auto period = [](uint32_t d) {
        return std::chrono::nanoseconds(static_cast<int64_t>(d) * 1000000000 / pit_hz);
    };
    next += period(divisor);
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(timer_mutex);
            timer_cv.wait_until(lock, next, [] { return timer_stop.load(); });
            if (timer_stop.load()) return;
            if (Steady::now() < next) continue;  // spurious
        }
        {
            CpuGuard guard;  // waits while the main thread has interrupts disabled
            if (timer_stop.load()) return;
            raise_timer_request();
            divisor = pit_divisor;
        }
        // The PIT keeps its phase; ticks missed while held back are lost.
        next += period(divisor);
        Steady::time_point now = Steady::now();
        if (next < now) {
            auto p = period(divisor);
            auto behind = (now - next) / p + 1;
            next += p * behind;
        }
    }
}

void stop_timer_thread() {
    if (!timer_thread.joinable()) return;
    timer_stop.store(true);
    { std::lock_guard<std::mutex> lock(timer_mutex); }
    timer_cv.notify_all();
    if (std::this_thread::get_id() == timer_thread.get_id()) {
        timer_thread.detach();
        return;
    }
    // The timer thread may be waiting for the CPU lock this thread holds.
    int saved = cpu_depth;
    if (saved > 0) {
        cpu_depth = 0;
        cpu_mutex.unlock();
    }
    timer_thread.join();
    if (saved > 0) {
        cpu_mutex.lock();
        cpu_depth = saved;
    }
}

// --- built-in ports -------------------------------------------------------------------------
uint8_t pic_in(uint16_t port) {
    return port == 0x21 ? pic_mask : 0x00;
}
void pic_out(uint16_t port, uint8_t value) {
    if (port == 0x21) {
        pic_mask = value;
        check_pending();
        return;
    }
    if ((value & 0xE0) == 0x20) {  // EOI (non-specific or specific)
        in_service = false;
        eoi_count.fetch_add(1);
        if (!in_interrupt) check_pending();
    }
}

uint8_t pit_in(uint16_t) {
    return 0xFF;
}
void pit_out(uint16_t port, uint8_t value) {
    if (port == 0x43) {
        if ((value & 0xC0) == 0) pit_want_high = false;  // channel 0: low byte first
        return;
    }
    if (port != 0x40) return;
    if (!pit_want_high) {
        pit_low_byte = value;
        pit_want_high = true;
        return;
    }
    pit_want_high = false;
    uint32_t d = pit_low_byte | (static_cast<uint32_t>(value) << 8);
    pit_divisor = d == 0 ? 65536 : d;
    timer_divisor_seen.store(pit_divisor);
}

struct PortRange {
    uint16_t first, last;
    PortIn in;
    PortOut out;
};
constexpr int max_port_ranges = 64;
PortRange port_ranges[max_port_ranges];
int port_range_count = 0;
bool recording_ports = false;
std::vector<HostPortAccess> port_log;

const PortRange* find_port(uint16_t port) {
    for (int i = port_range_count - 1; i >= 0; --i)
        if (port >= port_ranges[i].first && port <= port_ranges[i].last) return &port_ranges[i];
    return nullptr;
}

// --- video, cursor -----------------------------------------------------------------------------
uint8_t video[video_memory_size];

// The renderer reads video memory on its own thread while the program writes it, as the CRT
// reads it on a PC; byte-wise relaxed atomics make that well-defined.
void store_video(int i, uint8_t value) {
    std::atomic_ref<uint8_t>(video[i]).store(value, std::memory_order_relaxed);
}
uint8_t load_video(int i) {
    return std::atomic_ref<uint8_t>(video[i]).load(std::memory_order_relaxed);
}
std::atomic<uint32_t> video_generation{0};
std::atomic<int> display_waiters{0};
std::mutex display_mutex;
std::condition_variable display_cv;
std::atomic<bool> display_wake{false};
uint8_t video_mode = 3;
std::atomic<uint8_t> cursor_row{0}, cursor_column{0}, cursor_start{6}, cursor_end{7};
std::atomic<uint32_t> beep_count{0};
DacReader dac_reader = nullptr;

void video_changed() {
    video_generation.fetch_add(1);
    if (display_waiters.load() > 0) {
        std::lock_guard<std::mutex> lock(display_mutex);
        display_cv.notify_all();
    }
}

void clear_screen() {
    for (int i = 0; i < video_memory_size; i += 2) {
        store_video(i, 0x20);
        store_video(i + 1, 0x07);
    }
}

// --- keyboard --------------------------------------------------------------------------------
constexpr int key_capacity = 1024;
std::mutex key_mutex;
std::condition_variable key_cv;
uint16_t key_buffer[key_capacity];
int key_head = 0, key_count = 0;
std::atomic<bool> break_flag{false};

bool pop_key(uint16_t* key) {
    std::lock_guard<std::mutex> lock(key_mutex);
    if (key_count == 0) return false;
    *key = key_buffer[key_head];
    key_head = (key_head + 1) % key_capacity;
    --key_count;
    return true;
}

bool have_key() {
    std::lock_guard<std::mutex> lock(key_mutex);
    return key_count > 0;
}

// Virtual time: asks the script for the next keystroke, which takes a moment to arrive.
// False when the script has none left.
bool pull_scripted_key() {
    uint16_t key;
    if (harness == nullptr || harness->next_key == nullptr || !harness->next_key(&key))
        return false;
    host_wait_until_us(host_clock_us() + host_key_interval_us);
    if (key == 0xFFFF)
        host_raise_break();
    else
        host_push_key(key);
    return true;
}

// --- exit -----------------------------------------------------------------------------------
constexpr int max_exit_hooks = 16;
void (*exit_hooks[max_exit_hooks])();
int exit_hook_count = 0;

}  // namespace

// ===================================================================================================
// host_machine.h

void host_machine_init(const HostConfig& cfg) {
    if (initialised) host_machine_shutdown();
    config = cfg;
    main_thread = std::this_thread::get_id();
    while (cpu_depth > 0) cpu_release();
    in_interrupt = false;
    interrupt_flag.store(true);
    start_time = Steady::now();
    virtual_now.store(0);

    pit_divisor = 65536;
    pit_want_high = false;
    next_tick_pit = 65536;
    irq_pending = false;
    in_service = false;
    pic_mask = 0;
    bios_ticks.store(0);
    eoi_count.store(0);
    timer_divisor_seen.store(65536);
    for (int i = 0; i < 256; ++i) vectors[i] = startup_token | static_cast<InterruptVector>(i);
    for (int i = 0; i < 4; ++i)
        saved_program_vectors[i] = program_token | program_vector_numbers[i];
    timer_entry_count = 0;

    port_range_count = 0;
    recording_ports = false;
    port_log.clear();
    host_register_ports(0x20, 0x21, pic_in, pic_out);
    host_register_ports(0x40, 0x43, pit_in, pit_out);

    clear_screen();
    video_mode = 3;
    cursor_row = 0;
    cursor_column = 0;
    cursor_start = 6;
    cursor_end = 7;
    beep_count = 0;
    dac_reader = nullptr;
    video_changed();

    {
        std::lock_guard<std::mutex> lock(key_mutex);
        key_head = key_count = 0;
    }
    break_flag.store(false);
    exit_hook_count = 0;

    host_dos_reset(cfg);
    vga_dac_attach();
    opl2_card_attach(cfg.card_present);

    initialised = true;
    if (!cfg.virtual_time) {
        timer_stop.store(false);
        timer_thread = std::thread(timer_thread_main);
    }
}

void host_machine_shutdown() {
    stop_timer_thread();
    host_dos_shutdown();
    while (cpu_depth > 0) cpu_release();
    initialised = false;
}

void host_set_harness(const HostHarness* h) {
    harness = h;
}

void host_register_ports(uint16_t first, uint16_t last, PortIn in, PortOut out) {
    CpuGuard guard;
    for (int i = 0; i < port_range_count; ++i) {
        if (port_ranges[i].first == first && port_ranges[i].last == last) {
            port_ranges[i].in = in;
            port_ranges[i].out = out;
            return;
        }
    }
    if (port_range_count < max_port_ranges)
        port_ranges[port_range_count++] = {first, last, in, out};
}

void host_record_ports(bool on) {
    CpuGuard guard;
    recording_ports = on;
}

const std::vector<HostPortAccess>& host_port_log() {
    return port_log;
}

uint64_t host_clock_us() {
    return config.virtual_time ? virtual_now.load() : real_now_us();
}

bool host_virtual_time() {
    return config.virtual_time;
}

void host_wait_until_us(uint64_t t) {
    if (config.virtual_time) {
        if (harness != nullptr && harness->starved != nullptr && t > harness->max_virtual_us) {
            virtual_advance_to(harness->max_virtual_us);
            harness->starved();
        }
        virtual_advance_to(t);
        return;
    }
    uint64_t now = real_now_us();
    if (t <= now) return;
    CpuYield yield;
    std::this_thread::sleep_until(start_time + std::chrono::microseconds(t));
}

uint16_t host_pit_divisor() {
    return static_cast<uint16_t>(timer_divisor_seen.load());
}
uint32_t host_bios_ticks() {
    return bios_ticks.load();
}
uint32_t host_eoi_count() {
    return eoi_count.load();
}
bool host_interrupts_enabled() {
    return interrupt_flag.load();
}

uint8_t* host_video_memory() {
    return video;
}
void host_copy_video(uint8_t out[video_memory_size]) {
    for (int i = 0; i < video_memory_size; ++i) out[i] = load_video(i);
}
uint32_t host_video_generation() {
    return video_generation.load();
}
void host_notify_display() {
    video_changed();
}

uint32_t host_wait_display_change(uint32_t seen, uint64_t deadline_us) {
    if (config.virtual_time) return video_generation.load();
    std::unique_lock<std::mutex> lock(display_mutex);
    display_waiters.fetch_add(1);
    display_cv.wait_until(lock, start_time + std::chrono::microseconds(deadline_us),
                          [&] { return video_generation.load() != seen || display_wake.load(); });
    display_waiters.fetch_sub(1);
    display_wake.store(false);
    return video_generation.load();
}

void host_wake_display_waiters() {
    std::lock_guard<std::mutex> lock(display_mutex);
    display_wake.store(true);
    display_cv.notify_all();
}

HostCursor host_cursor() {
    HostCursor c;
    c.row = cursor_row;
    c.column = cursor_column;
    c.start = cursor_start;
    c.end = cursor_end;
    c.visible = (c.start & 0x20) == 0 && (c.start & 0x1F) <= (c.end & 0x1F);
    return c;
}

uint8_t host_video_mode() {
    return video_mode;
}
uint32_t host_beep_count() {
    return beep_count.load();
}

void host_set_dac_reader(DacReader reader) {
    dac_reader = reader;
}
void host_read_dac(uint8_t out[768]) {
    if (dac_reader != nullptr)
        dac_reader(out);
    else
        std::memset(out, 0, 768);
}

void host_teletype(uint8_t c) {
    int row = cursor_row, column = cursor_column;
    if (row > 24) row = 24;
    if (column > 79) column = 79;
    switch (c) {
        case 7:
            beep_count.fetch_add(1);
            break;
        case 8:
            if (column > 0) --column;
            break;
        case 10:
            ++row;
            break;
        case 13:
            column = 0;
            break;
        default:
            store_video((row * 80 + column) * 2, c);
            if (++column >= 80) {
                column = 0;
                ++row;
            }
    }
    if (row > 24) {
        for (int i = 0; i < video_memory_size - 160; ++i) store_video(i, load_video(i + 160));
        for (int i = video_memory_size - 160; i < video_memory_size; i += 2) {
            store_video(i, 0x20);
            store_video(i + 1, 0x07);
        }
        row = 24;
    }
    cursor_row = static_cast<uint8_t>(row);
    cursor_column = static_cast<uint8_t>(column);
    video_changed();
}

void host_console_draw(const uint8_t* data, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        if (data[i] == '\t') {
            do host_teletype(' ');
            while (cursor_column % 8 != 0);
        } else {
            host_teletype(data[i]);
        }
    }
}

void host_console_record(int stream, const uint8_t* data, size_t count) {
    if (harness != nullptr && harness->console_output != nullptr)
        harness->console_output(stream, data, count);
}

void host_console_write(int stream, const uint8_t* data, size_t count) {
    host_console_draw(data, count);
    host_console_record(stream, data, count);
}

void host_push_key(uint16_t keystroke) {
    {
        std::lock_guard<std::mutex> lock(key_mutex);
        if (key_count >= key_capacity) return;
        key_buffer[(key_head + key_count) % key_capacity] = keystroke;
        ++key_count;
    }
    key_cv.notify_all();
}

void host_raise_break() {
    pid_t child = host_running_child();
    if (child > 0 && !host_program_break_handler_in_force()) {
        kill(child, SIGINT);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(key_mutex);
        break_flag.store(true);
    }
    key_cv.notify_all();
}

bool host_program_break_handler_in_force() {
    return vectors[0x1B] == (program_token | 0x1B);
}

void host_add_exit_hook(void (*hook)()) {
    if (exit_hook_count < max_exit_hooks) exit_hooks[exit_hook_count++] = hook;
}

// ===================================================================================================
// machine.h: ports, video, interrupts, BIOS

uint8_t port_in(uint16_t port) {
    CpuGuard guard;
    const PortRange* r = find_port(port);
    uint8_t value = (r != nullptr && r->in != nullptr) ? r->in(port) : 0xFF;
    if (recording_ports) port_log.push_back({host_clock_us(), port, value, false});
    return value;
}

void port_out(uint16_t port, uint8_t value) {
    CpuGuard guard;
    if (recording_ports) port_log.push_back({host_clock_us(), port, value, true});
    const PortRange* r = find_port(port);
    if (r != nullptr && r->out != nullptr) r->out(port, value);
}

void video_write(uint16_t offset, uint8_t value) {
    if (offset >= video_memory_size) return;
    store_video(offset, value);
    video_changed();
}

uint8_t video_read(uint16_t offset) {
    return offset < video_memory_size ? load_video(offset) : 0;
}

void video_write_cell(uint16_t offset, uint8_t character, uint8_t attribute) {
    if (offset >= video_memory_size - 1 || (offset & 1) != 0) return;
    store_video(offset, character);
    store_video(offset + 1, attribute);
    video_changed();
}

void disable_interrupts() {
    if (in_interrupt || std::this_thread::get_id() != main_thread) return;
    if (!interrupt_flag.load()) return;
    cpu_acquire();
    interrupt_flag.store(false);
}

void enable_interrupts() {
    if (in_interrupt || std::this_thread::get_id() != main_thread) return;
    if (interrupt_flag.load()) return;
    interrupt_flag.store(true);
    check_pending();  // a request latched while they were off (virtual time)
    cpu_release();
}

uint8_t bios_get_video_mode() {
    return video_mode;
}

void bios_set_video_mode(uint8_t mode) {
    video_mode = mode & 0x7F;
    if ((mode & 0x80) == 0) clear_screen();
    cursor_row = 0;
    cursor_column = 0;
    cursor_start = 6;
    cursor_end = 7;
    video_changed();
}

void bios_set_cursor_shape(uint8_t start_line, uint8_t end_line) {
    cursor_start = start_line;
    cursor_end = end_line;
    video_changed();
}

void bios_set_cursor_position(uint8_t row, uint8_t column) {
    cursor_row = row;
    cursor_column = column;
    video_changed();
}

void bios_get_cursor_position(uint8_t* row, uint8_t* column) {
    *row = cursor_row;
    *column = cursor_column;
}

void bios_beep() {
    host_teletype(7);
}

uint16_t bios_read_key() {
    uint16_t key;
    if (config.virtual_time) {
        for (;;) {
            if (break_flag.load()) return 0;
            if (pop_key(&key)) return key;
            if (!pull_scripted_key()) {
                if (harness != nullptr && harness->starved != nullptr) harness->starved();
                std::fprintf(stderr, "host machine: waiting for a key in virtual time with none\n");
                std::abort();
            }
        }
    }
    CpuYield yield;
    std::unique_lock<std::mutex> lock(key_mutex);
    key_cv.wait(lock, [] { return key_count > 0 || break_flag.load(); });
    if (break_flag.load()) return 0;
    key = key_buffer[key_head];
    key_head = (key_head + 1) % key_capacity;
    --key_count;
    return key;
}

bool bios_key_available() {
    if (have_key()) return true;
    if (config.virtual_time && !break_flag.load() && pull_scripted_key()) return have_key();
    return false;
}

void bios_flush_keys() {
    std::lock_guard<std::mutex> lock(key_mutex);
    key_head = key_count = 0;
}

bool break_pending() {
    return break_flag.load();
}
void clear_break() {
    break_flag.store(false);
}

void delay_ms(uint16_t ms) {
    host_wait_until_us(host_clock_us() + uint64_t{ms} * 1000);
}

InterruptVector get_interrupt_vector(uint8_t number) {
    CpuGuard guard;
    return vectors[number];
}

void set_interrupt_vector(uint8_t number, InterruptVector vector) {
    CpuGuard guard;
    vectors[number] = vector;
}

InterruptVector timer_entry_vector(bool (*service)(), const InterruptVector* chain) {
    CpuGuard guard;
    for (int i = 0; i < timer_entry_count; ++i)
        if (timer_entries[i].service == service && timer_entries[i].chain == chain)
            return timer_entry_token | static_cast<InterruptVector>(i);
    int index = timer_entry_count < max_timer_entries ? timer_entry_count++ : max_timer_entries - 1;
    timer_entries[index] = {service, chain};
    return timer_entry_token | static_cast<InterruptVector>(index);
}

void install_program_vectors() {
    CpuGuard guard;
    for (int i = 0; i < 4; ++i) {
        uint8_t n = program_vector_numbers[i];
        saved_program_vectors[i] = vectors[n];
        vectors[n] = program_token | n;
    }
}

void swap_program_vectors() {
    CpuGuard guard;
    for (int i = 0; i < 4; ++i) {
        uint8_t n = program_vector_numbers[i];
        InterruptVector v = vectors[n];
        vectors[n] = saved_program_vectors[i];
        saved_program_vectors[i] = v;
    }
}

void dos_exit(uint8_t code) {
    stop_timer_thread();
    while (cpu_depth > 0) cpu_release();
    for (int i = exit_hook_count - 1; i >= 0; --i) {
        void (*hook)() = exit_hooks[i];
        exit_hooks[i] = nullptr;
        if (hook != nullptr) hook();
    }
    exit_hook_count = 0;
    if (harness != nullptr && harness->exit != nullptr) harness->exit(code);
    std::fflush(nullptr);
    _exit(code);
}

int host_pipe_cloexec(int fds[2]) {
    if (pipe(fds) != 0) return -1;
    // Only the main thread starts children, so nothing forks between the two calls.
    fcntl(fds[0], F_SETFD, FD_CLOEXEC);
    fcntl(fds[1], F_SETFD, FD_CLOEXEC);
    return 0;
}

std::FILE* host_fopen_write_cloexec(const char* path) {
    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return nullptr;
    std::FILE* f = fdopen(fd, "wb");
    if (f == nullptr) close(fd);
    return f;
}
