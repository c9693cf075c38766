// KEYFEED.EXE SCRIPT: a resident key feeder for tests. It loads a script of 16-bit words and
// serves them as keystrokes through INT 16h. Two words are not keys: FFFEh writes a dump of the
// screen (C:\DUMPn.BIN: 4000 bytes of video memory, 768 DAC bytes, cursor row, column, start
// and end line) at the next keyboard request, and FFFFh raises Ctrl-Break as the BIOS does,
// through INT 1Bh. FFFDh N raises Ctrl-Break N BIOS timer ticks later (from INT 1Ch), when the
// program may be anywhere but in a key request. When the script is used up, requests go to
// the BIOS as before.
#include "machine/dos/dos_support.h"
#include "machine/hardware.h"
#include "machine/machine.h"

extern "C" {
extern InterruptVector old_int16;
extern InterruptVector old_int1c;
extern volatile uint16_t break_countdown;
void int16_stub();
void int1c_stub();
}

namespace {

constexpr uint16_t marker_break_later = 0xFFFD;
constexpr uint16_t marker_dump = 0xFFFE;
constexpr uint16_t marker_break = 0xFFFF;
constexpr uint32_t result_chain = 0x80000000;
constexpr uint32_t result_empty = 0x40000000;
constexpr uint16_t max_words = 1024;

uint16_t script[max_words];
uint16_t script_length;
uint16_t position;
uint8_t dump_count;
uint8_t dump[4000 + 768 + 4];

uint16_t current_psp() {
    uint16_t bx;
    asm volatile("int $0x21" : "=b"(bx) : "a"(0x5100) : "memory");
    return bx;
}

void set_psp(uint16_t segment) {
    asm volatile("int $0x21" : : "a"(0x5000), "b"(segment) : "memory");
}

void write_dump() {
    for (uint16_t i = 0; i < 4000; i += 2) {
        uint16_t cell = far_peek16(0xB800, i);
        dump[i] = static_cast<uint8_t>(cell);
        dump[i + 1] = static_cast<uint8_t>(cell >> 8);
    }
    port_out(vga_dac_read_index_port, 0);
    for (uint16_t i = 0; i < 768; ++i) dump[4000 + i] = port_in(vga_dac_data_port);
    uint16_t position_word = far_peek16(0x40, 0x50);  // page 0: column, row
    uint16_t shape = far_peek16(0x40, 0x60);          // end line, start line
    dump[4768] = static_cast<uint8_t>(position_word >> 8);
    dump[4769] = static_cast<uint8_t>(position_word);
    dump[4770] = static_cast<uint8_t>(shape >> 8);
    dump[4771] = static_cast<uint8_t>(shape);

    char name[] = "C:\\DUMP00.BIN";
    name[7] = static_cast<char>('0' + dump_count / 10);
    name[8] = static_cast<char>('0' + dump_count % 10);
    ++dump_count;
    // File calls on our own PSP, so the handle is ours and not the interrupted program's.
    uint16_t interrupted = current_psp();
    set_psp(dos_psp_segment());
    uint16_t handle;
    if (dos_create(name, 0, &handle) == 0) {
        uint16_t done;
        dos_write(handle, dump, sizeof dump, &done);
        dos_close(handle);
    }
    set_psp(interrupted);
}

}  // namespace

extern "C" {

uint32_t feed_service(uint32_t function) {
    bool peek = (function & 0x0F) == 0x01;
    bool broke = false;
    while (position < script_length) {
        uint16_t word = script[position];
        if (word == marker_dump) {
            write_dump();
            ++position;
        } else if (word == marker_break_later) {
            position = static_cast<uint16_t>(position + 2);
            break_countdown = position <= script_length ? script[position - 1] : 0;
        } else if (word == marker_break) {
            ++position;
            asm volatile("int $0x1b" ::: "memory");
            broke = true;
            if (peek) return result_empty;
        } else {
            if (!peek) ++position;
            return word;
        }
    }
    // A break with nothing after it: the BIOS would have left 0000h in the buffer.
    if (broke) return peek ? result_empty : 0;
    return result_chain;
}

void dos_main() {
    char name[128];
    uint8_t length = dos_psp_byte(0x80);
    uint8_t n = 0;
    for (uint8_t i = 0; i < length && n < sizeof name - 1; ++i) {
        char c = static_cast<char>(dos_psp_byte(0x81 + i));
        if (c != ' ' && c != '\t' && c != '\r') name[n++] = c;
    }
    name[n] = 0;
    uint16_t handle;
    if (n == 0 || dos_open(name, open_read, &handle) != 0) {
        uint16_t done;
        dos_write(stdout_handle, "keyfeed: cannot open script\r\n", 29, &done);
        dos_exit(1);
    }
    uint16_t done;
    dos_read(handle, script, sizeof script, &done);
    dos_close(handle);
    script_length = done / 2;
    const uint32_t code = static_cast<uint32_t>(dos_psp_segment() + 0x10) << 16;
    old_int16 = get_interrupt_vector(0x16);
    set_interrupt_vector(0x16,
                         code | static_cast<uint16_t>(reinterpret_cast<uintptr_t>(int16_stub)));
    old_int1c = get_interrupt_vector(0x1C);
    set_interrupt_vector(0x1C,
                         code | static_cast<uint16_t>(reinterpret_cast<uintptr_t>(int1c_stub)));
    // Stay resident with the whole block: the header asked for exactly image, data and stack.
    uint16_t paragraphs = far_peek16(static_cast<uint16_t>(dos_psp_segment() - 1), 3);
    asm volatile("int $0x21" : : "a"(0x3100), "d"(paragraphs) : "memory");
    __builtin_unreachable();
}

void divide_error() {
    dos_exit(3);
}
}
