// Text video memory at B800:0000 and the BIOS video services (INT 10h) on real-mode DOS.
#include "machine/dos/dos_internal.h"
#include "machine/machine.h"

namespace {

constexpr uint16_t video_segment = 0xB800;

}  // namespace

// Writes one byte, either a character or an attribute: even offsets hold characters, odd ones
// attributes. An offset outside video memory is ignored.
void video_write(uint16_t offset, uint8_t value) {
    if (offset >= video_memory_size) return;
    asm volatile("movw %0, %%fs\n\tmovb %2, %%fs:(%1)"
                 :
                 : "r"(video_segment), "b"(offset), "q"(value)
                 : "memory");
}

// Outside video memory the answer is 0, which a caller cannot tell from a stored 0.
uint8_t video_read(uint16_t offset) {
    if (offset >= video_memory_size) return 0;
    uint8_t value;
    asm volatile("movw %1, %%fs\n\tmovb %%fs:(%2), %0"
                 : "=q"(value)
                 : "r"(video_segment), "b"(offset)
                 : "memory");
    return value;
}

void video_write_cell(uint16_t offset, uint8_t character, uint8_t attribute) {
    // The second byte must fit as well, so the very last offset is refused too. Both bytes go out
    // in one word write, and the character never shows with the old attribute.
    if (offset >= video_memory_size - 1) return;
    far_write16(video_segment, offset,
                static_cast<uint16_t>(character | (static_cast<uint16_t>(attribute) << 8)));
}

// Some BIOSes change BP in INT 10h; it is saved around each call.
uint8_t bios_get_video_mode() {
    uint16_t ax = 0x0F00;
    // EBX is given up because the page number returns in BH. Only AL, the mode, is kept.
    asm volatile("pushl %%ebp\n\tint $0x10\n\tpopl %%ebp" : "+a"(ax) : : "ebx", "memory");
    return static_cast<uint8_t>(ax);
}

void bios_set_video_mode(uint8_t mode) {
    // The mode fills AL and leaves AH = 0, the function that sets it.
    uint16_t ax = mode;
    asm volatile("pushl %%ebp\n\tint $0x10\n\tpopl %%ebp"
                 : "+a"(ax)
                 :
                 : "ebx", "ecx", "edx", "esi", "edi", "memory");
}

void bios_set_cursor_shape(uint8_t start_line, uint8_t end_line) {
    uint16_t ax = 0x0100;
    // CH takes the first scan line and CL the last: 0 and 7 give 0007h.
    uint16_t cx = static_cast<uint16_t>((start_line << 8) | end_line);
    asm volatile("pushl %%ebp\n\tint $0x10\n\tpopl %%ebp" : "+a"(ax), "+c"(cx) : : "memory");
}

void bios_set_cursor_position(uint8_t row, uint8_t column) {
    uint16_t ax = 0x0200;
    uint16_t bx = 0;
    // DH is the row and DL the column, from 0: the last cell of an 80 by 25 screen is 184Fh. It
    // applies to page 0, the page bios_get_cursor_position asks about.
    uint16_t dx = static_cast<uint16_t>((row << 8) | column);
    asm volatile("pushl %%ebp\n\tint $0x10\n\tpopl %%ebp"
                 : "+a"(ax), "+b"(bx), "+d"(dx)
                 :
                 : "memory");
}

void bios_get_cursor_position(uint8_t* row, uint8_t* column) {
    uint16_t ax = 0x0300;
    uint16_t bx = 0;
    // Receives the cursor shape, which is ignored.
    uint16_t cx = 0;
    uint16_t dx = 0;
    asm volatile("pushl %%ebp\n\tint $0x10\n\tpopl %%ebp"
                 : "+a"(ax), "+b"(bx), "+c"(cx), "+d"(dx)
                 :
                 : "memory");
    *row = static_cast<uint8_t>(dx >> 8);
    *column = static_cast<uint8_t>(dx);
}

void bios_beep() {
    // BEL through the teletype function, so nothing is drawn.
    uint16_t ax = 0x0E07;
    uint16_t bx = 0;
    asm volatile("pushl %%ebp\n\tint $0x10\n\tpopl %%ebp"
                 : "+a"(ax), "+b"(bx)
                 :
                 : "ecx", "edx", "memory");
}
