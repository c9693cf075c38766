#include "machine/host/cpu.h"

#include <mutex>
#include <thread>

#include "machine/hardware.h"
#include "machine/host/host_internal.h"
#include "machine/host/timer_chip.h"

namespace {

// Vector tokens: start-up handlers, the program's own handlers, timer entries.
constexpr InterruptVector startup_token = 0xF0000000u;
constexpr InterruptVector program_token = 0xE0000000u;
constexpr InterruptVector timer_entry_token = 0xD0000000u;
constexpr InterruptVector token_kind_mask = 0xFF000000u;

constexpr uint8_t program_vector_numbers[] = {0x00, 0x1B, 0x23, 0x24};
constexpr int program_vector_count = sizeof program_vector_numbers;
constexpr int max_timer_entries = 16;
constexpr int max_port_ranges = 64;
constexpr int max_chain_depth = 16;

struct TimerEntry {
    bool (*service)();
    const InterruptVector* chain;
};

struct PortRange {
    uint16_t first, last;
    PortIn in;
    PortOut out;
};

struct Cpu {
    // Other threads read the main thread's flag.
    HostAtomic<bool> interrupt_flag{true};
    std::thread::id main_thread;
    InterruptVector vectors[256];
    InterruptVector saved_program_vectors[program_vector_count];
    TimerEntry timer_entries[max_timer_entries];
    int timer_entry_count = 0;
    PortRange port_ranges[max_port_ranges];
    int port_range_count = 0;
    bool recording_ports = false;
    std::vector<HostPortAccess> port_log;
};
Cpu cpu;

// The lock and the per-thread state live outside the resettable state.
std::mutex cpu_mutex;
thread_local int cpu_depth = 0;
thread_local bool in_interrupt = false;

bool on_main_thread() {
    return std::this_thread::get_id() == cpu.main_thread;
}

void run_token(InterruptVector token, int depth) {
    if (depth > max_chain_depth) return;
    if (token == (startup_token | timer_interrupt)) {
        timer_chip_bios_clock();
    } else if ((token & token_kind_mask) == timer_entry_token) {
        uint32_t index = token & 0xFFFF;
        if (index >= static_cast<uint32_t>(cpu.timer_entry_count)) return;
        TimerEntry entry = cpu.timer_entries[index];
        if (entry.service() && entry.chain != nullptr) run_token(*entry.chain, depth + 1);
    }
    // Any other token stands for a handler that just returns.
}

const PortRange* find_port(uint16_t port) {
    for (int i = cpu.port_range_count - 1; i >= 0; --i) {
        const PortRange& r = cpu.port_ranges[i];
        if (port >= r.first && port <= r.last) return &r;
    }
    return nullptr;
}

}  // namespace

void cpu_attach() {
    cpu_release_all();
    in_interrupt = false;
    cpu = Cpu{};
    cpu.main_thread = std::this_thread::get_id();
    for (int i = 0; i < 256; ++i) cpu.vectors[i] = startup_token | static_cast<InterruptVector>(i);
    for (int i = 0; i < program_vector_count; ++i)
        cpu.saved_program_vectors[i] = program_token | program_vector_numbers[i];
}

void cpu_acquire() {
    if (cpu_depth++ == 0) cpu_mutex.lock();
}

void cpu_release() {
    if (--cpu_depth == 0) cpu_mutex.unlock();
}

int cpu_release_all() {
    int holds = cpu_depth;
    if (holds > 0) {
        cpu_depth = 0;
        cpu_mutex.unlock();
    }
    return holds;
}

void cpu_take_back(int holds) {
    if (holds > 0) {
        cpu_mutex.lock();
        cpu_depth = holds;
    }
}

CpuYield::CpuYield() {
    if (cpu_depth > 0 && !in_interrupt && cpu.interrupt_flag.load() && on_main_thread())
        saved_ = cpu_release_all();
}

CpuYield::~CpuYield() {
    cpu_take_back(saved_);
}

bool cpu_in_interrupt() {
    return in_interrupt;
}

bool cpu_accepts_interrupts() {
    return cpu.interrupt_flag.load() || !on_main_thread();
}

void cpu_run_interrupt(uint8_t number) {
    bool was = in_interrupt;
    in_interrupt = true;
    run_token(cpu.vectors[number], 0);
    in_interrupt = was;
}

bool host_program_break_handler_in_force() {
    return cpu.vectors[0x1B] == (program_token | 0x1B);
}

bool host_interrupts_enabled() {
    return cpu.interrupt_flag.load();
}

// --- ports ------------------------------------------------------------------------------

void host_register_ports(uint16_t first, uint16_t last, PortIn in, PortOut out) {
    CpuGuard guard;
    for (int i = 0; i < cpu.port_range_count; ++i) {
        PortRange& r = cpu.port_ranges[i];
        if (r.first == first && r.last == last) {
            r.in = in;
            r.out = out;
            return;
        }
    }
    if (cpu.port_range_count < max_port_ranges)
        cpu.port_ranges[cpu.port_range_count++] = {first, last, in, out};
}

void host_record_ports(bool on) {
    CpuGuard guard;
    cpu.recording_ports = on;
}

const std::vector<HostPortAccess>& host_port_log() {
    return cpu.port_log;
}

uint8_t port_in(uint16_t port) {
    CpuGuard guard;
    const PortRange* r = find_port(port);
    uint8_t value = (r != nullptr && r->in != nullptr) ? r->in(port) : 0xFF;
    if (cpu.recording_ports) cpu.port_log.push_back({host_clock_us(), port, value, false});
    return value;
}

void port_out(uint16_t port, uint8_t value) {
    CpuGuard guard;
    if (cpu.recording_ports) cpu.port_log.push_back({host_clock_us(), port, value, true});
    const PortRange* r = find_port(port);
    if (r != nullptr && r->out != nullptr) r->out(port, value);
}

// --- interrupt flag and vectors ------------------------------------------------------------

void disable_interrupts() {
    if (in_interrupt || !on_main_thread()) return;
    if (!cpu.interrupt_flag.load()) return;
    cpu_acquire();
    cpu.interrupt_flag.store(false);
}

void enable_interrupts() {
    if (in_interrupt || !on_main_thread()) return;
    if (cpu.interrupt_flag.load()) return;
    cpu.interrupt_flag.store(true);
    timer_chip_check_pending();  // a request latched while they were off (virtual time)
    cpu_release();
}

InterruptVector get_interrupt_vector(uint8_t number) {
    CpuGuard guard;
    return cpu.vectors[number];
}

void set_interrupt_vector(uint8_t number, InterruptVector vector) {
    CpuGuard guard;
    cpu.vectors[number] = vector;
}

InterruptVector timer_entry_vector(bool (*service)(), const InterruptVector* chain) {
    CpuGuard guard;
    for (int i = 0; i < cpu.timer_entry_count; ++i)
        if (cpu.timer_entries[i].service == service && cpu.timer_entries[i].chain == chain)
            return timer_entry_token | static_cast<InterruptVector>(i);
    int index =
        cpu.timer_entry_count < max_timer_entries ? cpu.timer_entry_count++ : max_timer_entries - 1;
    cpu.timer_entries[index] = {service, chain};
    return timer_entry_token | static_cast<InterruptVector>(index);
}

void install_program_vectors() {
    CpuGuard guard;
    for (int i = 0; i < program_vector_count; ++i) {
        uint8_t n = program_vector_numbers[i];
        cpu.saved_program_vectors[i] = cpu.vectors[n];
        cpu.vectors[n] = program_token | n;
    }
}

void swap_program_vectors() {
    CpuGuard guard;
    for (int i = 0; i < program_vector_count; ++i) {
        uint8_t n = program_vector_numbers[i];
        InterruptVector v = cpu.vectors[n];
        cpu.vectors[n] = cpu.saved_program_vectors[i];
        cpu.saved_program_vectors[i] = v;
    }
}
