#include "machine/host/cpu.h"

#include <atomic>
#include <mutex>
#include <thread>

#include "machine/emulated/interrupt_vectors.h"
#include "machine/hardware.h"
#include "machine/host/host_internal.h"
#include "machine/host/timer_chip.h"

namespace {

struct PortHandlers {
    PortIn in;
    PortOut out;
    bool lock_free;
};

struct Cpu {
    // Other threads read the main thread's flag.
    HostAtomic<bool> interrupt_flag{true};
    std::thread::id main_thread;
    std::vector<HostPortAccess> port_log;
};
Cpu cpu;

// Port dispatch, one slot per port. A port access is the hottest path of the machine (a card
// write waits on 28 status reads), so the common cases take no lock and no search: a port
// whose read its device has fixed answers from `fixed_answer`, and a device that guards its
// own state is called straight from `direct_in`/`direct_out`. Everything else, and every
// access while ports are recorded, goes through `port_handlers` under the CPU lock.
constexpr int port_count = 0x10000;
// A fixed read as fixed_bit | answer, 0 for none.
constexpr uint16_t fixed_bit = 0x100;
PortHandlers port_handlers[port_count];  // under the CPU lock
std::atomic<uint16_t> fixed_answer[port_count];
// What the devices fixed, kept while ports are recorded; under fixed_guard, which also orders
// the answers' publication against the start and end of recording.
std::mutex fixed_guard;
uint16_t fixed_wanted[port_count];
bool port_taken[port_count];  // a device has the port: only then may its read be fixed
std::atomic<PortIn> direct_in[port_count];
std::atomic<PortOut> direct_out[port_count];
std::atomic<bool> recording_ports{false};

// The lock and the per-thread state live outside the resettable state.
std::mutex cpu_mutex;
thread_local int cpu_depth = 0;
thread_local bool in_interrupt = false;

bool on_main_thread() {
    return std::this_thread::get_id() == cpu.main_thread;
}

void publish_port(uint16_t port) {
    const bool direct = port_handlers[port].lock_free && !recording_ports.load();
    direct_in[port].store(direct ? port_handlers[port].in : nullptr, std::memory_order_relaxed);
    direct_out[port].store(direct ? port_handlers[port].out : nullptr, std::memory_order_relaxed);
}

// With fixed_guard held.
void publish_fixed_answer(uint16_t port) {
    fixed_answer[port].store(recording_ports.load() ? 0 : fixed_wanted[port]);
}

// The ranges registered since the last attach: a fresh machine clears only those slots, so
// that building one does not sweep the whole table (start-up, and the tests' many resets).
struct PortRange {
    uint16_t first, last;
};
constexpr int max_port_ranges = 64;
PortRange registered[max_port_ranges];  // under the CPU lock
int registered_count = 0;
bool registered_overflow = false;  // more ranges than listed: clear every slot

template <typename Visit>
void for_each_registered_port(Visit visit) {
    if (registered_overflow) {
        for (int p = 0; p < port_count; ++p) visit(static_cast<uint16_t>(p));
        return;
    }
    for (int i = 0; i < registered_count; ++i)
        for (uint32_t p = registered[i].first; p <= registered[i].last; ++p)
            visit(static_cast<uint16_t>(p));
}

void clear_ports() {
    recording_ports.store(false);
    std::lock_guard<std::mutex> lock(fixed_guard);
    for_each_registered_port([](uint16_t p) {
        port_handlers[p] = {};
        publish_port(p);
        fixed_wanted[p] = 0;
        port_taken[p] = false;
        publish_fixed_answer(p);
    });
    registered_count = 0;
    registered_overflow = false;
}

void register_ports(uint16_t first, uint16_t last, PortIn in, PortOut out, bool lock_free) {
    CpuGuard guard;
    if (first > last) return;
    if (registered_count < max_port_ranges)
        registered[registered_count++] = {first, last};
    else
        registered_overflow = true;
    std::lock_guard<std::mutex> lock(fixed_guard);
    for (uint32_t p = first; p <= last; ++p) {
        port_handlers[p] = {in, out, lock_free};
        publish_port(static_cast<uint16_t>(p));
        // A new owner starts with its reads unfixed.
        fixed_wanted[p] = 0;
        port_taken[p] = true;
        publish_fixed_answer(static_cast<uint16_t>(p));
    }
}

// Out of line, so that the fast paths of port_in and port_out stay a few instructions.
[[gnu::noinline]] uint8_t port_in_locked(uint16_t port) {
    CpuGuard guard;
    const PortHandlers& h = port_handlers[port];
    uint8_t value = h.in != nullptr ? h.in(port) : 0xFF;
    if (recording_ports.load()) cpu.port_log.push_back({host_clock_us(), port, value, false});
    return value;
}

[[gnu::noinline]] void port_out_locked(uint16_t port, uint8_t value) {
    CpuGuard guard;
    if (recording_ports.load()) cpu.port_log.push_back({host_clock_us(), port, value, true});
    const PortHandlers& h = port_handlers[port];
    if (h.out != nullptr) h.out(port, value);
}

}  // namespace

void cpu_attach() {
    cpu_release_all();
    in_interrupt = false;
    cpu = Cpu{};
    clear_ports();
    cpu.main_thread = std::this_thread::get_id();
    reset_vectors();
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
    run_vector(number);
    in_interrupt = was;
}

// The program's own handlers just return here: the host takes a break in force by itself.
void run_program_handler(uint8_t) {}

bool host_program_break_handler_in_force() {
    return program_handler_in_force(0x1B);
}

bool host_interrupts_enabled() {
    return cpu.interrupt_flag.load();
}

// --- ports ------------------------------------------------------------------------------

void host_register_ports(uint16_t first, uint16_t last, PortIn in, PortOut out) {
    register_ports(first, last, in, out, false);
}

void host_register_lock_free_ports(uint16_t first, uint16_t last, PortIn in, PortOut out) {
    register_ports(first, last, in, out, true);
}

void host_fix_port_answer(uint16_t port, uint8_t value) {
    std::lock_guard<std::mutex> lock(fixed_guard);
    if (!port_taken[port]) return;
    fixed_wanted[port] = fixed_bit | value;
    publish_fixed_answer(port);
}

void host_unfix_port_answer(uint16_t port) {
    std::lock_guard<std::mutex> lock(fixed_guard);
    fixed_wanted[port] = 0;
    publish_fixed_answer(port);
}

void host_record_ports(bool on) {
    CpuGuard guard;
    std::lock_guard<std::mutex> lock(fixed_guard);
    recording_ports.store(on);
    for_each_registered_port([](uint16_t p) {
        publish_port(p);
        publish_fixed_answer(p);
    });
}

const std::vector<HostPortAccess>& host_port_log() {
    return cpu.port_log;
}

uint8_t port_in(uint16_t port) {
    const uint16_t fixed = fixed_answer[port].load(std::memory_order_relaxed);
    if (fixed & fixed_bit) return static_cast<uint8_t>(fixed);
    if (const PortIn in = direct_in[port].load(std::memory_order_relaxed)) return in(port);
    return port_in_locked(port);
}

void port_out(uint16_t port, uint8_t value) {
    if (const PortOut out = direct_out[port].load(std::memory_order_relaxed))
        return out(port, value);
    port_out_locked(port, value);
}

void port_in_string(uint16_t port, uint8_t* bytes, uint16_t count) {
    for (uint16_t i = 0; i < count; ++i) bytes[i] = port_in(port);
}

void port_out_string(uint16_t port, const uint8_t* bytes, uint16_t count) {
    for (uint16_t i = 0; i < count; ++i) port_out(port, bytes[i]);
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
    return read_vector(number);
}

void set_interrupt_vector(uint8_t number, InterruptVector vector) {
    CpuGuard guard;
    write_vector(number, vector);
}

InterruptVector timer_entry_vector(bool (*service)(), const InterruptVector* chain) {
    CpuGuard guard;
    return find_timer_entry_vector(service, chain);
}

void install_program_vectors() {
    CpuGuard guard;
    install_program_vector_tokens();
}

void swap_program_vectors() {
    CpuGuard guard;
    swap_program_vector_tokens();
}
