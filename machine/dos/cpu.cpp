// The processor side of the DOS machine: I/O ports, the interrupt flag, interrupt vectors
// through DOS, the program's own handlers, and memory outside the program's segment.
#include "machine/dos/dos_internal.h"
#include "machine/dos/dos_support.h"
#include "machine/machine.h"

namespace {

// Packs a vector as segment in the high word and offset in the low word: segment 0x1234 and offset
// 0x0100 give 0x12340100. The entry must lie in the program's own code segment.
InterruptVector near_vector(void (*entry)()) {
    return (static_cast<uint32_t>(code_segment()) << 16) |
           static_cast<uint16_t>(reinterpret_cast<uintptr_t>(entry));
}

// Divide error, BIOS Ctrl-Break, DOS Ctrl-C and DOS critical error. The order must match the
// entries in install_program_vectors, which are paired with these by index.
constexpr uint8_t program_vector_numbers[] = {0x00, 0x1B, 0x23, 0x24};
// Once installed, holds whichever set is not in force: the previous owners' vectors while the
// program's are active, the program's own after a swap.
InterruptVector other_vectors[sizeof program_vector_numbers];
bool program_vectors_installed = false;
bool program_vectors_active = false;

}  // namespace

bool program_vectors_in_force() {
    return program_vectors_active;
}

uint8_t port_in(uint16_t port) {
    uint8_t value;
    asm volatile("inb %1, %0" : "=a"(value) : "d"(port));
    return value;
}

void port_out(uint16_t port, uint8_t value) {
    asm volatile("outb %0, %1" : : "a"(value), "d"(port));
}

// The compiled code keeps the direction flag clear and ES equal to DS.
void port_in_string(uint16_t port, uint8_t* bytes, uint16_t count) {
    asm volatile("rep insb" : "+D"(bytes), "+c"(count) : "d"(port) : "memory");
}

void port_out_string(uint16_t port, const uint8_t* bytes, uint16_t count) {
    asm volatile("rep outsb" : "+S"(bytes), "+c"(count) : "d"(port) : "memory");
}

void disable_interrupts() {
    asm volatile("cli" ::: "memory");
}
void enable_interrupts() {
    asm volatile("sti" ::: "memory");
}

// DOS returns the handler's segment in ES, so ES is copied out before the program's own value is
// restored.
InterruptVector get_interrupt_vector(uint8_t number) {
    uint16_t ax = static_cast<uint16_t>(0x3500 | number);
    uint16_t bx;
    uint16_t es;
    asm volatile("pushw %%es\n\tint $0x21\n\tmovw %%es, %2\n\tpopw %%es"
                 : "+a"(ax), "=b"(bx), "=r"(es)
                 :
                 : "memory");
    return (static_cast<uint32_t>(es) << 16) | bx;
}

// DOS takes the new handler in DS:DX, so DS is changed just around the call and restored before
// any compiled code touches data again.
void set_interrupt_vector(uint8_t number, InterruptVector vector) {
    uint16_t ax = static_cast<uint16_t>(0x2500 | number);
    uint16_t segment = static_cast<uint16_t>(vector >> 16);
    uint16_t offset = static_cast<uint16_t>(vector);
    asm volatile("pushw %%ds\n\tmovw %2, %%ds\n\tint $0x21\n\tpopw %%ds"
                 : "+a"(ax)
                 : "d"(offset), "r"(segment)
                 : "memory");
}

// Stores what timer_stub works with before handing out its address; setting the vector is left to
// the caller. There is one service and one chain, so another call replaces both, and the chain is
// kept by pointer and must stay valid.
InterruptVector timer_entry_vector(bool (*service)(), const InterruptVector* chain) {
    timer_service = service;
    timer_chain = chain;
    return near_vector(timer_stub);
}

void install_program_vectors() {
    // A second run would save the program's own stubs as the other vectors and lose the originals.
    if (program_vectors_installed) return;
    void (*const entries[])() = {divide_stub, break_stub, break_stub, critical_stub};
    for (unsigned i = 0; i < sizeof program_vector_numbers; ++i) {
        other_vectors[i] = get_interrupt_vector(program_vector_numbers[i]);
        set_interrupt_vector(program_vector_numbers[i], near_vector(entries[i]));
    }
    program_vectors_installed = true;
    program_vectors_active = true;
}

// Exchanges the two sets, so a second call undoes the first. Calls must therefore be paired around
// code that needs the other handlers; before installation it does nothing.
void swap_program_vectors() {
    if (!program_vectors_installed) return;
    for (unsigned i = 0; i < sizeof program_vector_numbers; ++i) {
        InterruptVector current = get_interrupt_vector(program_vector_numbers[i]);
        set_interrupt_vector(program_vector_numbers[i], other_vectors[i]);
        other_vectors[i] = current;
    }
    program_vectors_active = !program_vectors_active;
}

uint16_t far_peek16(uint16_t segment, uint16_t offset) {
    return far_read16(segment, offset);
}
void far_poke16(uint16_t segment, uint16_t offset, uint16_t value) {
    far_write16(segment, offset, value);
}
