// The processor side of the web machine: the interrupt flag, interrupt vectors as tokens, the
// program's own handlers, and the port dispatch to the device models.
#include "machine/emulated/interrupt_vectors.h"
#include "machine/machine.h"
#include "machine/web/web_machine.h"

namespace {

struct Cpu {
    bool interrupt_flag = true;
    bool in_interrupt = false;
};
Cpu cpu;

}  // namespace

void cpu_attach() {
    cpu = Cpu{};
    reset_vectors();
}

bool cpu_accepts_timer_interrupt() {
    return cpu.interrupt_flag && !cpu.in_interrupt;
}

void cpu_run_timer_interrupt() {
    cpu.in_interrupt = true;
    cpu.interrupt_flag = false;
    run_vector(timer_interrupt);
    cpu.interrupt_flag = true;
    cpu.in_interrupt = false;
}

void cpu_raise_break() {
    run_vector(0x1B);
}

// The program's Ctrl-Break handler sets the break flag; the others just return.
void run_program_handler(uint8_t number) {
    if (number == 0x1B) bios_keyboard_set_break();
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
    return read_vector(number);
}

void set_interrupt_vector(uint8_t number, InterruptVector vector) {
    write_vector(number, vector);
}

InterruptVector timer_entry_vector(bool (*service)(), const InterruptVector* chain) {
    return find_timer_entry_vector(service, chain);
}

void install_program_vectors() {
    install_program_vector_tokens();
}

void swap_program_vectors() {
    swap_program_vector_tokens();
}

// Code addresses of a wasm module are no addresses the user could look up; the report
// gives the value it was handed.
uint32_t code_location(uintptr_t address) {
    return static_cast<uint32_t>(address);
}
