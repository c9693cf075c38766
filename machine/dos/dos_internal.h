// Between the files of the DOS machine: what start.S provides, and the few helpers they share.
#pragma once

#include <stdint.h>

#include "machine/machine.h"

extern "C" {
// Defined in start.S.
extern uint16_t psp_segment;
extern volatile uint8_t break_flag;
extern volatile uint8_t critical_flag;
extern volatile uint16_t critical_code;
extern bool (*timer_service)();
extern const InterruptVector* timer_chain;
void timer_stub();
void break_stub();
void critical_stub();
void divide_stub();
uint16_t exec_program(const char* path, void* parameter_block);
}

constexpr uint16_t bios_data_segment = 0x0040;

inline uint16_t code_segment() {
    uint16_t cs;
    asm volatile("movw %%cs, %0" : "=r"(cs));
    return cs;
}

// The program lives in one segment (CS = DS = ES = SS); memory elsewhere is reached through
// FS, which the compiled code never uses.
inline uint16_t far_read16(uint16_t segment, uint16_t offset) {
    uint16_t value;
    asm volatile("movw %1, %%fs\n\tmovw %%fs:(%2), %0"
                 : "=r"(value)
                 : "r"(segment), "b"(offset)
                 : "memory");
    return value;
}

inline void far_write16(uint16_t segment, uint16_t offset, uint16_t value) {
    asm volatile("movw %0, %%fs\n\tmovw %2, %%fs:(%1)"
                 :
                 : "r"(segment), "b"(offset), "r"(value)
                 : "memory");
}

// The interrupt flag as it stands.
inline bool interrupts_enabled() {
    uint32_t flags;
    asm volatile("pushfl\n\tpopl %0" : "=r"(flags));
    return (flags & 0x0200) != 0;  // IF
}

// Are the program's own handlers in their vectors now (cpu.cpp)?
bool program_vectors_in_force();

// The result of a DOS call that reports failure in CF: 0, the DOS error code, or 150 + n when
// the critical error handler failed the call with error n. Static, so that each file's calls
// can take it the short way.
static inline uint16_t dos_result(bool carry, uint16_t ax) {
    if (!carry) return 0;
    if (critical_flag) {
        critical_flag = 0;
        return static_cast<uint16_t>(150 + (critical_code & 0xFF));
    }
    return ax;
}
