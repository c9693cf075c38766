// The processor side of the web machine: the interrupt flag, interrupt vectors as tokens, the
// program's own handlers, and the port dispatch to the device models.
#include "machine/machine.h"
#include "machine/web/web_machine.h"

namespace {

// Vector tokens: start-up handlers, the program's own handlers, timer entries.
constexpr InterruptVector startup_token = 0xF0000000u;
constexpr InterruptVector program_token = 0xE0000000u;
constexpr InterruptVector timer_entry_token = 0xD0000000u;
constexpr InterruptVector token_kind_mask = 0xFF000000u;

constexpr uint8_t program_vector_numbers[] = {0x00, 0x1B, 0x23, 0x24};
constexpr int program_vector_count = sizeof program_vector_numbers;
constexpr int max_timer_entries = 16;
constexpr int max_chain_depth = 16;

struct TimerEntry {
    bool (*service)();
    const InterruptVector* chain;
};

struct Cpu {
    bool interrupt_flag = true;
    bool in_interrupt = false;
    InterruptVector vectors[256];
    InterruptVector saved_program_vectors[program_vector_count];
    TimerEntry timer_entries[max_timer_entries];
    int timer_entry_count = 0;
};
Cpu cpu;

void run_token(InterruptVector token, int depth) {
    if (depth > max_chain_depth) return;
    if (token == (startup_token | timer_interrupt)) {
        timer_chip_bios_clock();
    } else if ((token & token_kind_mask) == timer_entry_token) {
        uint32_t index = token & 0xFFFF;
        if (index >= static_cast<uint32_t>(cpu.timer_entry_count)) return;
        TimerEntry entry = cpu.timer_entries[index];
        if (entry.service() && entry.chain != nullptr) run_token(*entry.chain, depth + 1);
    } else if (token == (program_token | 0x1B)) {
        bios_keyboard_set_break();
    }
    // Any other token stands for a handler that just returns.
}

}  // namespace

void cpu_attach() {
    cpu = Cpu{};
    for (int i = 0; i < 256; ++i) cpu.vectors[i] = startup_token | static_cast<InterruptVector>(i);
    for (int i = 0; i < program_vector_count; ++i)
        cpu.saved_program_vectors[i] = program_token | program_vector_numbers[i];
}

bool cpu_accepts_timer_interrupt() {
    return cpu.interrupt_flag && !cpu.in_interrupt;
}

void cpu_run_timer_interrupt() {
    cpu.in_interrupt = true;
    cpu.interrupt_flag = false;
    run_token(cpu.vectors[timer_interrupt], 0);
    cpu.interrupt_flag = true;
    cpu.in_interrupt = false;
}

void cpu_raise_break() {
    run_token(cpu.vectors[0x1B], 0);
}

// --- machine.h -----------------------------------------------------------------------------

uint8_t port_in(uint16_t port) {
    switch (port) {
        case opl_index_port:
        case opl_data_port:
            return opl2_card_in(port);
        case vga_dac_read_index_port:
        case vga_dac_write_index_port:
        case vga_dac_data_port:
        case vga_input_status_1_port:
            return vga_dac_in(port);
        case pic_command_port:
        case pic_mask_port:
        case pit_channel0_port:
        case pit_control_port:
            return timer_chip_in(port);
        default:
            return 0xFF;
    }
}

void port_out(uint16_t port, uint8_t value) {
    switch (port) {
        case opl_index_port:
        case opl_data_port:
            opl2_card_out(port, value);
            break;
        case vga_dac_read_index_port:
        case vga_dac_write_index_port:
        case vga_dac_data_port:
            vga_dac_out(port, value);
            break;
        case pic_command_port:
        case pic_mask_port:
        case pit_channel0_port:
        case pit_control_port:
            timer_chip_out(port, value);
            break;
        default:
            break;
    }
}

void port_in_string(uint16_t port, uint8_t* bytes, uint16_t count) {
    for (uint16_t i = 0; i < count; ++i) bytes[i] = port_in(port);
}

void port_out_string(uint16_t port, const uint8_t* bytes, uint16_t count) {
    for (uint16_t i = 0; i < count; ++i) port_out(port, bytes[i]);
}

void disable_interrupts() {
    if (!cpu.in_interrupt) cpu.interrupt_flag = false;
}

void enable_interrupts() {
    if (cpu.in_interrupt || cpu.interrupt_flag) return;
    cpu.interrupt_flag = true;
    timer_chip_check_pending();
}

InterruptVector get_interrupt_vector(uint8_t number) {
    return cpu.vectors[number];
}

void set_interrupt_vector(uint8_t number, InterruptVector vector) {
    cpu.vectors[number] = vector;
}

InterruptVector timer_entry_vector(bool (*service)(), const InterruptVector* chain) {
    for (int i = 0; i < cpu.timer_entry_count; ++i)
        if (cpu.timer_entries[i].service == service && cpu.timer_entries[i].chain == chain)
            return timer_entry_token | static_cast<InterruptVector>(i);
    int index =
        cpu.timer_entry_count < max_timer_entries ? cpu.timer_entry_count++ : max_timer_entries - 1;
    cpu.timer_entries[index] = {service, chain};
    return timer_entry_token | static_cast<InterruptVector>(index);
}

void install_program_vectors() {
    for (int i = 0; i < program_vector_count; ++i) {
        uint8_t n = program_vector_numbers[i];
        cpu.saved_program_vectors[i] = cpu.vectors[n];
        cpu.vectors[n] = program_token | n;
    }
}

void swap_program_vectors() {
    for (int i = 0; i < program_vector_count; ++i) {
        uint8_t n = program_vector_numbers[i];
        InterruptVector v = cpu.vectors[n];
        cpu.vectors[n] = cpu.saved_program_vectors[i];
        cpu.saved_program_vectors[i] = v;
    }
}

// Code addresses of a wasm module are no addresses the user could look up; the report
// gives the value it was handed.
uint32_t code_location(uintptr_t address) {
    return static_cast<uint32_t>(address);
}
