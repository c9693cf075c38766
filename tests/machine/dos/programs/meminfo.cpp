// MEMINFO.EXE, run by the installer in place of an extractor: appends to C:\MEMINFO.TXT one
// line about the run: the tail it got, its parent's memory block, the memory free for it, and
// whether the parent's own handlers are in the vectors while it runs. It also writes a line to
// standard output, which must not reach the screen.
#include "common.h"

namespace {

uint16_t mcb_size(uint16_t segment) {
    return far_peek16(segment, 3);
}
uint8_t mcb_type(uint16_t segment) {
    return static_cast<uint8_t>(far_peek16(segment, 0));
}
uint16_t mcb_owner(uint16_t segment) {
    return far_peek16(segment, 1);
}

uint16_t first_mcb() {
    uint16_t es, bx;
    asm volatile("pushw %%es\n\tint $0x21\n\tmovw %%es, %0\n\tpopw %%es"
                 : "=r"(es), "=b"(bx)
                 : "a"(0x5200)
                 : "memory");
    return far_peek16(es, static_cast<uint16_t>(bx - 2));
}

}  // namespace

extern "C" {

void dos_main() {
    uint16_t done;
    dos_write(stdout_handle, "MEMINFO ON STANDARD OUTPUT\r\n", 28, &done);

    uint16_t psp = dos_psp_segment();
    uint16_t parent = far_peek16(psp, 0x16);
    uint16_t own = mcb_size(static_cast<uint16_t>(psp - 1));
    // Free memory as an extractor asking for all of it would see: the largest free block,
    // counting our own block as free.
    uint16_t largest = 0;
    for (uint16_t mcb = first_mcb();;) {
        uint16_t size = mcb_size(mcb);
        if (mcb_owner(mcb) == 0 || mcb_owner(mcb) == psp) {
            uint16_t run = size;
            if (mcb_owner(mcb) == psp) run = own;
            if (run > largest) largest = run;
        }
        if (mcb_type(mcb) != 'M') break;
        mcb = static_cast<uint16_t>(mcb + size + 1);
    }
    // Our block followed by a free one: the two together are what a hungry child would get.
    uint16_t after = static_cast<uint16_t>(psp + own);
    if (mcb_type(static_cast<uint16_t>(psp - 1)) == 'M' && mcb_owner(after) == 0) {
        uint16_t joined = static_cast<uint16_t>(own + 1 + mcb_size(after));
        if (joined > largest) largest = joined;
    }

    uint16_t parent_code = static_cast<uint16_t>(parent + 0x10);
    auto parent_owns = [&](uint8_t number) {
        return (get_interrupt_vector(number) >> 16) == parent_code ? '1' : '0';
    };

    Line line;
    line.put("tail=");
    uint8_t tail_length = dos_psp_byte(0x80);
    line.decimal(tail_length);
    line.put(" parent_block=");
    line.decimal(mcb_size(static_cast<uint16_t>(parent - 1)));
    line.put(" free=");
    line.decimal(largest);
    line.put(" parent_int00=");
    line.put(parent_owns(0x00));
    line.put(" parent_int1b=");
    line.put(parent_owns(0x1B));
    line.put(" parent_int24=");
    line.put(parent_owns(0x24));
    line.put(" parent_int08=");
    line.put(parent_owns(0x08));
    line.put(" text=");
    for (uint8_t i = 0; i < tail_length; ++i) line.put(static_cast<char>(dos_psp_byte(0x81 + i)));
    line.put("\r\n");
    append_to_file("C:\\MEMINFO.TXT", line);
    dos_exit(0);
}

void divide_error() {
    dos_exit(3);
}
}
