// The machine layer on real-mode DOS: every call reaches the hardware, the BIOS or DOS directly.
// The program lives in one segment (CS = DS = ES = SS); video memory is reached through FS,
// which the compiled code never uses.
#include "machine/machine.h"

#include "machine/dos/dos_support.h"

extern "C" {
// Defined in start.S.
extern uint16_t psp_segment;
// Volatile, since the wait in bios_read_key must see a change made outside the compiled code. In
// this file only clear_break resets it.
extern volatile uint8_t break_flag;
// Cleared before each DOS call whose result goes through dos_result, so that an old critical error
// cannot colour a later failure.
extern volatile uint8_t critical_flag;
extern volatile uint16_t critical_code;
// Both are filled by timer_entry_vector before it hands out the address of timer_stub.
extern bool (*timer_service)();
extern const InterruptVector* timer_chain;
void timer_stub();
void break_stub();
void critical_stub();
void divide_stub();
// Returns 0 on success, otherwise an error code; dos_exec relies on this in place of the carry
// flag.
uint16_t exec_program(const char* path, void* parameter_block);
}

namespace {

constexpr uint16_t video_segment = 0xB800;
constexpr uint16_t bios_data_segment = 0x0040;
constexpr uint16_t bios_key_head = 0x1A;
constexpr uint16_t bios_key_tail = 0x1C;
constexpr uint16_t bios_tick_count = 0x6C;
constexpr uint16_t flag_interrupt = 0x0200;

// With CS = DS this is also the segment half of a far pointer to the program's own data, as
// dos_exec uses it.
uint16_t code_segment() {
    uint16_t cs;
    asm volatile("movw %%cs, %0" : "=r"(cs));
    return cs;
}

// Packs segment and offset as the interrupt table holds them, offset in the low word: CS 1234h and
// entry 0100h give 12340100h.
InterruptVector near_vector(void (*entry)()) {
    return (static_cast<uint32_t>(code_segment()) << 16) |
           static_cast<uint16_t>(reinterpret_cast<uintptr_t>(entry));
}

// FS is loaded on each call and not restored, so no caller may expect it to keep a value. The
// offset has to be in BX because 16-bit addressing takes only BX, BP, SI or DI as a base.
uint16_t far_read16(uint16_t segment, uint16_t offset) {
    uint16_t value;
    asm volatile("movw %1, %%fs\n\tmovw %%fs:(%2), %0"
                 : "=r"(value)
                 : "r"(segment), "b"(offset)
                 : "memory");
    return value;
}

void far_write16(uint16_t segment, uint16_t offset, uint16_t value) {
    asm volatile("movw %0, %%fs\n\tmovw %2, %%fs:(%1)"
                 :
                 : "r"(segment), "b"(offset), "r"(value)
                 : "memory");
}

// Lets a caller put the flag back as it was, and tells the waits whether a halt could ever end.
bool interrupts_enabled() {
    uint32_t flags;
    asm volatile("pushfl\n\tpopl %0" : "=r"(flags));
    return (flags & flag_interrupt) != 0;
}

// The result of a DOS call that reports failure in CF: 0, the DOS error code, or 150 + n when
// the critical error handler failed the call with error n.
uint16_t dos_result(bool carry, uint16_t ax) {
    // A critical error counts only if the call itself failed. The flag is used up here, so one
    // error is reported once: critical code 2 becomes 152, and without the flag the AX of DOS is
    // passed on.
    if (!carry) return 0;
    if (critical_flag) {
        critical_flag = 0;
        return static_cast<uint16_t>(150 + (critical_code & 0xFF));
    }
    return ax;
}

// A DOS call with DS:DX a name (or buffer) and AX, BX, CX as given; AX back.
uint16_t dos_call(uint16_t ax, uint16_t bx, uint16_t cx, const void* dx, uint16_t* ax_out) {
    critical_flag = 0;
    bool carry;
    asm volatile("int $0x21" : "=@ccc"(carry), "+a"(ax), "+b"(bx), "+c"(cx) : "d"(dx) : "memory");
    *ax_out = ax;
    return dos_result(carry, ax);
}

// The order must match the entries in install_program_vectors. The elements are single bytes,
// which is why sizeof serves as the count in the loops below.
constexpr uint8_t program_vector_numbers[] = {0x00, 0x1B, 0x23, 0x24};
// Holds whichever set is not in the interrupt table now: the previous owners' vectors after
// installation, the program's own after a swap.
InterruptVector other_vectors[sizeof program_vector_numbers];
// Stays true once set, while the active flag below turns over with each swap.
bool program_vectors_installed = false;
bool program_vectors_active = false;

}  // namespace

// ---------------------------------------------------------------------------------------------
uint8_t port_in(uint16_t port) {
    uint8_t value;
    asm volatile("inb %1, %0" : "=a"(value) : "d"(port));
    return value;
}

void port_out(uint16_t port, uint8_t value) {
    asm volatile("outb %0, %1" : : "a"(value), "d"(port));
}

// ---------------------------------------------------------------------------------------------
void video_write(uint16_t offset, uint8_t value) {
    if (offset >= video_memory_size) return;
    asm volatile("movw %0, %%fs\n\tmovb %2, %%fs:(%1)"
                 :
                 : "r"(video_segment), "b"(offset), "q"(value)
                 : "memory");
}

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
    // A cell is two bytes, so its last valid start is one below the last byte. The character goes
    // in the low byte and the attribute in the high one: 'A' with 07h is written as 0741h.
    if (offset >= video_memory_size - 1) return;
    far_write16(video_segment, offset,
                static_cast<uint16_t>(character | (static_cast<uint16_t>(attribute) << 8)));
}

// ---------------------------------------------------------------------------------------------
void disable_interrupts() {
    asm volatile("cli" ::: "memory");
}
void enable_interrupts() {
    asm volatile("sti" ::: "memory");
}

// ---------------------------------------------------------------------------------------------
// Some BIOSes change BP in INT 10h; it is saved around each call.
uint8_t bios_get_video_mode() {
    uint16_t ax = 0x0F00;
    // The BIOS also returns the active page in BH, hence the EBX clobber. The column count in AH
    // is cut off by the cast.
    asm volatile("pushl %%ebp\n\tint $0x10\n\tpopl %%ebp" : "+a"(ax) : : "ebx", "memory");
    return static_cast<uint8_t>(ax);
}

// AH stays 0, the function number, because the mode fills only AL. The long clobber list allows
// for a BIOS that keeps none of these registers.
void bios_set_video_mode(uint8_t mode) {
    uint16_t ax = mode;
    asm volatile("pushl %%ebp\n\tint $0x10\n\tpopl %%ebp"
                 : "+a"(ax)
                 :
                 : "ebx", "ecx", "edx", "esi", "edi", "memory");
}

void bios_set_cursor_shape(uint8_t start_line, uint8_t end_line) {
    uint16_t ax = 0x0100;
    // The start line goes in CH and the end line in CL: 6 and 7 give 0607h.
    uint16_t cx = static_cast<uint16_t>((start_line << 8) | end_line);
    asm volatile("pushl %%ebp\n\tint $0x10\n\tpopl %%ebp" : "+a"(ax), "+c"(cx) : : "memory");
}

void bios_set_cursor_position(uint8_t row, uint8_t column) {
    uint16_t ax = 0x0200;
    uint16_t bx = 0;
    // Row in DH and column in DL, both counted from 0: row 2, column 10 is 020Ah. BH = 0 picks
    // page 0.
    uint16_t dx = static_cast<uint16_t>((row << 8) | column);
    asm volatile("pushl %%ebp\n\tint $0x10\n\tpopl %%ebp"
                 : "+a"(ax), "+b"(bx), "+d"(dx)
                 :
                 : "memory");
}

void bios_get_cursor_position(uint8_t* row, uint8_t* column) {
    uint16_t ax = 0x0300;
    uint16_t bx = 0;
    // CX is an operand only because the BIOS returns the cursor shape in it; the shape is not
    // used.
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
    // Teletype output of character 7, which sounds the speaker and leaves the cursor where it is.
    uint16_t ax = 0x0E07;
    uint16_t bx = 0;
    asm volatile("pushl %%ebp\n\tint $0x10\n\tpopl %%ebp"
                 : "+a"(ax), "+b"(bx)
                 :
                 : "ecx", "edx", "memory");
}

// ---------------------------------------------------------------------------------------------
bool bios_key_available() {
    uint16_t ax = 0x0100;
    bool empty;
    asm volatile("int $0x16" : "=@ccz"(empty), "+a"(ax) : : "memory");
    return !empty;
}

// Polls and halts until the next interrupt in between, so a pending break ends the wait too.
uint16_t bios_read_key() {
    for (;;) {
        // Break is tested before the keys, so it wins over one already waiting. It is left set,
        // and the caller tells this 0 from a real key with break_pending.
        if (break_flag) return 0;
        if (bios_key_available()) break;
        // With interrupts off neither a key nor a clock tick could end the halt, so the loop just
        // spins.
        if (interrupts_enabled()) asm volatile("hlt" ::: "memory");
    }
    // A key is known to be there, so this call does not block. The scan code comes back in AH and
    // the character in AL.
    uint16_t ax = 0x0000;
    asm volatile("int $0x16" : "+a"(ax) : : "memory");
    return ax;
}

// Empties the BIOS buffer itself: reading keys until none is left could wait on keys that a
// resident program feeds through INT 16h.
void bios_flush_keys() {
    bool enabled = interrupts_enabled();
    // The keyboard interrupt moves the tail, so it is held off between reading the tail and
    // storing it as the head. Equal pointers mean an empty buffer.
    disable_interrupts();
    far_write16(bios_data_segment, bios_key_head, far_read16(bios_data_segment, bios_key_tail));
    // A caller that had interrupts off keeps them off.
    if (enabled) enable_interrupts();
}

bool break_pending() {
    return break_flag != 0;
}
void clear_break() {
    break_flag = 0;
}

// INT 15h/86h waits in microseconds; where the BIOS lacks it, BIOS clock ticks of 55 ms do.
void delay_ms(uint16_t ms) {
    // Widened first, since 16 bits would overflow above 65 ms. The count is then split over CX:DX:
    // 100 ms is 100,000 us, or 186A0h, so CX = 1 and DX = 86A0h.
    uint32_t us = static_cast<uint32_t>(ms) * 1000;
    uint16_t ax = 0x8600;
    uint16_t cx = static_cast<uint16_t>(us >> 16);
    uint16_t dx = static_cast<uint16_t>(us);
    bool carry;
    asm volatile("int $0x15" : "=@ccc"(carry), "+a"(ax), "+c"(cx), "+d"(dx) : : "memory");
    // Carry clear means the BIOS has done the waiting. With interrupts off the clock stands still
    // and the tick loop would never end, so it is not entered.
    if (!carry || !interrupts_enabled()) return;
    // Rounded up, plus one because the first tick may come at once: 100 ms gives 2 + 1 = 3 ticks,
    // at least two of them full.
    uint16_t ticks = static_cast<uint16_t>((ms + 54) / 55 + 1);
    uint16_t last = far_read16(bios_data_segment, bios_tick_count);
    while (ticks > 0) {
        asm volatile("hlt" ::: "memory");
        uint16_t now = far_read16(bios_data_segment, bios_tick_count);
        // The halt ends on any interrupt, so only a changed count is taken as a tick. Testing for
        // a change, not a difference, also copes with the count going back to 0 at midnight.
        if (now != last) {
            last = now;
            --ticks;
        }
    }
}

// ---------------------------------------------------------------------------------------------
InterruptVector get_interrupt_vector(uint8_t number) {
    uint16_t ax = static_cast<uint16_t>(0x3500 | number);
    uint16_t bx;
    uint16_t es;
    // DOS returns the vector in ES:BX. ES is copied out and restored at once, because the compiled
    // code expects it to equal DS.
    asm volatile("pushw %%es\n\tint $0x21\n\tmovw %%es, %2\n\tpopw %%es"
                 : "+a"(ax), "=b"(bx), "=r"(es)
                 :
                 : "memory");
    return (static_cast<uint32_t>(es) << 16) | bx;
}

void set_interrupt_vector(uint8_t number, InterruptVector vector) {
    uint16_t ax = static_cast<uint16_t>(0x2500 | number);
    uint16_t segment = static_cast<uint16_t>(vector >> 16);
    uint16_t offset = static_cast<uint16_t>(vector);
    // DOS takes the vector in DS:DX. The operands are in registers, so nothing needs the program's
    // data while DS points elsewhere.
    asm volatile("pushw %%ds\n\tmovw %2, %%ds\n\tint $0x21\n\tpopw %%ds"
                 : "+a"(ax)
                 : "d"(offset), "r"(segment)
                 : "memory");
}

// Only prepares the stub; the caller puts the returned vector in place. There is one service and
// one chain, so a second call replaces both for every vector already handed out. The chain is kept
// as a pointer and must stay valid while the stub can run.
InterruptVector timer_entry_vector(bool (*service)(), const InterruptVector* chain) {
    timer_service = service;
    timer_chain = chain;
    return near_vector(timer_stub);
}

void install_program_vectors() {
    // A second run would save the program's own stubs as the previous owners and lose the real
    // ones.
    if (program_vectors_installed) return;
    void (*const entries[])() = {divide_stub, break_stub, break_stub, critical_stub};
    for (unsigned i = 0; i < sizeof program_vector_numbers; ++i) {
        other_vectors[i] = get_interrupt_vector(program_vector_numbers[i]);
        set_interrupt_vector(program_vector_numbers[i], near_vector(entries[i]));
    }
    program_vectors_installed = true;
    program_vectors_active = true;
}

// Exchanges the two sets, so a second call undoes the first. Before installation there is nothing
// to exchange and it does nothing.
void swap_program_vectors() {
    if (!program_vectors_installed) return;
    for (unsigned i = 0; i < sizeof program_vector_numbers; ++i) {
        InterruptVector current = get_interrupt_vector(program_vector_numbers[i]);
        set_interrupt_vector(program_vector_numbers[i], other_vectors[i]);
        other_vectors[i] = current;
    }
    program_vectors_active = !program_vectors_active;
}

// ---------------------------------------------------------------------------------------------
uint16_t dos_create(const char* name, uint8_t attribute, uint16_t* handle) {
    uint16_t ax;
    uint16_t code = dos_call(0x3C00, 0, attribute, name, &ax);
    if (code == 0) *handle = ax;
    return code;
}

uint16_t dos_open(const char* name, uint8_t mode, uint16_t* handle) {
    uint16_t ax;
    uint16_t code = dos_call(static_cast<uint16_t>(0x3D00 | mode), 0, 0, name, &ax);
    if (code == 0) *handle = ax;
    return code;
}

uint16_t dos_close(uint16_t handle) {
    uint16_t ax;
    return dos_call(0x3E00, handle, 0, nullptr, &ax);
}

// At the end of the file DOS reports success with fewer bytes than asked for, so callers must look
// at the count as well as the code.
uint16_t dos_read(uint16_t handle, void* buffer, uint16_t count, uint16_t* done) {
    uint16_t ax;
    uint16_t code = dos_call(0x3F00, handle, count, buffer, &ax);
    *done = code == 0 ? ax : 0;
    return code;
}

// A full disk shows as success with a short count. A count of 0 makes DOS cut or extend the file
// to the current position.
uint16_t dos_write(uint16_t handle, const void* buffer, uint16_t count, uint16_t* done) {
    uint16_t ax;
    uint16_t code = dos_call(0x4000, handle, count, buffer, &ax);
    *done = code == 0 ? ax : 0;
    return code;
}

uint16_t dos_seek(uint16_t handle, int32_t offset, uint8_t whence, uint32_t* position) {
    critical_flag = 0;
    uint16_t ax = static_cast<uint16_t>(0x4200 | whence);
    // A negative offset is split as its two's complement: -2 gives CX = FFFFh and DX = FFFEh.
    uint16_t cx = static_cast<uint16_t>(static_cast<uint32_t>(offset) >> 16);
    uint16_t dx = static_cast<uint16_t>(offset);
    bool carry;
    asm volatile("int $0x21"
                 : "=@ccc"(carry), "+a"(ax), "+c"(cx), "+d"(dx)
                 : "b"(handle)
                 : "memory");
    uint16_t code = dos_result(carry, ax);
    // The new position comes back in DX:AX. The pointer may be null when the caller has no use for
    // it.
    if (code == 0 && position) *position = (static_cast<uint32_t>(dx) << 16) | ax;
    return code;
}

// Makes target refer to the same open file as handle; DOS first closes target if it is open.
uint16_t dos_force_duplicate(uint16_t handle, uint16_t target) {
    uint16_t ax;
    return dos_call(0x4600, handle, target, nullptr, &ax);
}

uint16_t dos_make_dir(const char* path) {
    uint16_t ax;
    return dos_call(0x3900, 0, 0, path, &ax);
}

// Changes the directory of the drive named in the path, or of the current one, but never the
// current drive.
uint16_t dos_change_dir(const char* path) {
    uint16_t ax;
    return dos_call(0x3B00, 0, 0, path, &ax);
}

// Drives count from 0 here and in dos_set_drive: A is 0, C is 2.
uint8_t dos_get_drive() {
    uint16_t ax = 0x1900;
    asm volatile("int $0x21" : "+a"(ax) : : "memory");
    return static_cast<uint8_t>(ax);
}

void dos_set_drive(uint8_t drive) {
    uint16_t ax = 0x0E00;
    asm volatile("int $0x21" : "+a"(ax) : "d"(static_cast<uint16_t>(drive)) : "memory");
}

// Here drive 0 is the current one and A is 1, unlike dos_get_drive. DOS stores the path without
// drive letter or leading backslash, in up to 64 bytes. After a failure the path is empty.
uint16_t dos_get_current_dir(uint8_t drive, char* path64) {
    critical_flag = 0;
    uint16_t ax = 0x4700;
    bool carry;
    asm volatile("int $0x21"
                 : "=@ccc"(carry), "+a"(ax)
                 : "d"(static_cast<uint16_t>(drive)), "S"(path64)
                 : "memory");
    uint16_t code = dos_result(carry, ax);
    if (code != 0) path64[0] = 0;
    return code;
}

// ---------------------------------------------------------------------------------------------
namespace {

// The layout is fixed by DOS call 4B00h, each far pointer with its offset first, so fields must
// not be moved or padded.
struct [[gnu::packed]] ExecParameters {
    uint16_t environment;
    uint16_t tail_offset, tail_segment;
    uint16_t fcb1_offset, fcb1_segment;
    uint16_t fcb2_offset, fcb2_segment;
};

// Blank FCBs for the child: nothing of our own command line is passed on in them.
uint8_t blank_fcb[16] = {0, ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
// Full at the longest tail: the length byte, 126 characters and the closing CR.
uint8_t exec_tail[128];

}  // namespace

// The tail begins with its length byte and needs no CR of its own. Anything after 126 characters
// is cut off.
uint16_t dos_exec(const char* path, const uint8_t* tail) {
    uint8_t length = tail[0] > 126 ? 126 : tail[0];
    exec_tail[0] = length;
    for (uint8_t i = 0; i < length; ++i) exec_tail[1 + i] = tail[1 + i];
    // The CR is not counted in the length byte, as DOS expects of a command tail.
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

// AH, which tells how the child ended, is dropped. DOS gives the code only once, so it has to be
// kept by the caller.
uint8_t dos_child_exit_code() {
    uint16_t ax = 0x4D00;
    asm volatile("int $0x21" : "+a"(ax) : : "memory");
    return static_cast<uint8_t>(ax);
}

void dos_exit(uint8_t code) {
    // DOS restores 22h to 24h from the PSP, not 00h and 1Bh: those would point into freed
    // memory.
    if (program_vectors_active) swap_program_vectors();
    uint16_t ax = static_cast<uint16_t>(0x4C00 | code);
    asm volatile("int $0x21" : : "a"(ax) : "memory");
    __builtin_unreachable();
}

uint16_t dos_psp_segment() {
    return psp_segment;
}

uint8_t dos_psp_byte(uint16_t offset) {
    // Reads a whole word and keeps its low byte, the one at the offset itself.
    return static_cast<uint8_t>(far_read16(psp_segment, offset));
}

uint16_t far_peek16(uint16_t segment, uint16_t offset) {
    return far_read16(segment, offset);
}
void far_poke16(uint16_t segment, uint16_t offset, uint16_t value) {
    far_write16(segment, offset, value);
}
