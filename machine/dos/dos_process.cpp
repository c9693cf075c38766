// Child programs (INT 21h 4B00h, 4Dh) and the program's own PSP on real-mode DOS.
#include "machine/dos/dos_internal.h"
#include "machine/dos/dos_support.h"
#include "machine/machine.h"

namespace {

struct [[gnu::packed]] ExecParameters {
    uint16_t environment;
    uint16_t tail_offset, tail_segment;
    uint16_t fcb1_offset, fcb1_segment;
    uint16_t fcb2_offset, fcb2_segment;
};

// Blank FCBs for the child: nothing of our own command line is passed on in them.
uint8_t blank_fcb[16] = {0, ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
uint8_t exec_tail[128];

}  // namespace

uint16_t dos_exec(const char* path, const uint8_t* tail) {
    uint8_t length = tail[0] > 126 ? 126 : tail[0];
    exec_tail[0] = length;
    for (uint8_t i = 0; i < length; ++i) exec_tail[1 + i] = tail[1 + i];
    exec_tail[1 + length] = 0x0D;
    uint16_t ds = code_segment();
    ExecParameters block;
    // Segment 0: DOS gives the child a copy of our environment.
    block.environment = 0;
    block.tail_offset = static_cast<uint16_t>(reinterpret_cast<uintptr_t>(exec_tail));
    block.tail_segment = ds;
    block.fcb1_offset = block.fcb2_offset =
        static_cast<uint16_t>(reinterpret_cast<uintptr_t>(blank_fcb));
    block.fcb1_segment = block.fcb2_segment = ds;
    critical_flag = 0;
    uint16_t error = exec_program(path, &block);
    return dos_result(error != 0, error);
}

bool children_take_dos_paths() {
    return true;
}

bool shell_keeps_its_directory() {
    return false;
}

uint16_t dos_child_exit_code() {
    uint16_t ax = 0x4D00;
    asm volatile("int $0x21" : "+a"(ax) : : "memory");
    return ax;
}

uint16_t dos_psp_segment() {
    return psp_segment;
}

uint8_t dos_psp_byte(uint16_t offset) {
    return static_cast<uint8_t>(far_read16(psp_segment, offset));
}
