// The PC as the program sees it. Everything above this layer reaches the hardware and the
// operating system only through these procedures, at register level: I/O ports, bytes of
// text video memory, the interrupt flag and vectors, the BIOS video and keyboard services
// and the DOS (INT 21h) services with their DOS result codes.
//
// Two machines implement this header, chosen at link time: machine/host (an emulated PC on
// POSIX) and machine/dos (real-mode DOS on the real hardware). This header is freestanding.
#pragma once

#include <stddef.h>
#include <stdint.h>

// ---------------------------------------------------------------------------------------------
// I/O ports. A read of a port no device answers gives FFh.
uint8_t port_in(uint16_t port);
void port_out(uint16_t port, uint8_t value);
// String I/O (REP INSB, REP OUTSB): `count` bytes read from one port into memory, or written
// from memory to one port, in order; the same accesses as that many port_in or port_out
// calls, at the speed of the hardware.
void port_in_string(uint16_t port, uint8_t* bytes, uint16_t count);
void port_out_string(uint16_t port, const uint8_t* bytes, uint16_t count);

// ---------------------------------------------------------------------------------------------
// Colour text video memory at B800:0000, 80 x 25 cells, row-major, character byte then
// attribute byte. Offsets are byte offsets 0..3999; an offset outside is ignored on write and
// reads as 0.
constexpr uint16_t video_memory_size = 4000;
void video_write(uint16_t offset, uint8_t value);
uint8_t video_read(uint16_t offset);
// A whole cell at an even offset: character and attribute together.
void video_write_cell(uint16_t offset, uint8_t character, uint8_t attribute);

// ---------------------------------------------------------------------------------------------
// The interrupt flag (CLI/STI). While interrupts are disabled no timer interrupt is delivered.
void disable_interrupts();
void enable_interrupts();

// ---------------------------------------------------------------------------------------------
// BIOS video (INT 10h).
uint8_t bios_get_video_mode();                                     // AH=0Fh
void bios_set_video_mode(uint8_t mode);                            // AH=00h
void bios_set_cursor_shape(uint8_t start_line, uint8_t end_line);  // AH=01h; start bit 5 hides
void bios_set_cursor_position(uint8_t row, uint8_t column);        // AH=02h, page 0, from 0
void bios_get_cursor_position(uint8_t* row, uint8_t* column);      // AH=03h, page 0, from 0
void bios_beep();  // a BEL through the BIOS teletype

// BIOS keyboard (INT 16h). A keystroke is (scan code << 8) | character.
uint16_t bios_read_key();   // AH=00h: waits (blocks, no spinning)
bool bios_key_available();  // AH=01h: is a keystroke waiting?
void bios_flush_keys();     // empties the keyboard buffer

// Ctrl-Break: the machine's break handler (INT 1Bh) sets a flag; the console takes it at its
// next write or key read. A pending break also ends a wait in bios_read_key, which then
// returns 0.
bool break_pending();
void clear_break();

// Waits about the given time (the card test's 80 ms): BIOS timing on DOS, the clock on the host.
void delay_ms(uint16_t ms);

// ---------------------------------------------------------------------------------------------
// Interrupt vectors (INT 21h functions 25h and 35h). A vector is a far pointer on DOS and an
// opaque token on the host; only values got from these calls are ever stored back.
using InterruptVector = uint32_t;
InterruptVector get_interrupt_vector(uint8_t number);
void set_interrupt_vector(uint8_t number, InterruptVector vector);

// The machine's timer entry. Installed in vector 08h, every timer interrupt runs `service`
// with interrupts disabled. When `service` returns true the interrupt is passed on to the
// vector held in *chain, with every register as it was and the interrupt frame on the stack;
// when it returns false, the service has sent the end-of-interrupt itself.
InterruptVector timer_entry_vector(bool (*service)(), const InterruptVector* chain);

// The program's own handlers for division error (00h), Ctrl-Break (1Bh, 23h) and critical
// error (24h), and the ones in force at start, which swap_program_vectors exchanges.
void install_program_vectors();  // at console start-up
void swap_program_vectors();     // before and after a child program runs

// ---------------------------------------------------------------------------------------------
// DOS services (INT 21h). Every call that can fail returns 0 for success or the DOS error
// code: 2 file not found, 3 path not found, 4 no handle, 5 access denied, 6 invalid handle,
// 8 not enough memory, 15 invalid drive, 150 + n for critical error n. Names are zero-
// terminated DOS names; "NUL" and "CON" are the devices; matching is case-insensitive.
constexpr uint16_t stdin_handle = 0;
constexpr uint16_t stdout_handle = 1;
constexpr uint16_t stderr_handle = 2;

constexpr uint8_t open_read = 0;  // access modes for dos_open (AL of 3Dh)
constexpr uint8_t open_write = 1;
constexpr uint8_t open_read_write = 2;

uint16_t dos_create(const char* name, uint8_t attribute, uint16_t* handle);        // 3Ch
uint16_t dos_open(const char* name, uint8_t mode, uint16_t* handle);               // 3Dh
uint16_t dos_close(uint16_t handle);                                               // 3Eh
uint16_t dos_read(uint16_t handle, void* buffer, uint16_t count, uint16_t* done);  // 3Fh
// The block a buffered text file reads at a time, set by each machine's build: large where a
// read costs a system call, a few sectors where the program lives in one 64 KiB segment with
// a 20,000-byte stack.
constexpr uint16_t text_read_block = MVK_TEXT_READ_BLOCK;
uint16_t dos_write(uint16_t handle, const void* buffer, uint16_t count, uint16_t* done);  // 40h
// 42h: whence 0 start, 1 current, 2 end.
uint16_t dos_seek(uint16_t handle, int32_t offset, uint8_t whence, uint32_t* position);
uint16_t dos_force_duplicate(uint16_t handle, uint16_t target);  // 46h

// DOS result codes (0 is success), as the file and process services return them.
constexpr uint16_t dos_invalid_function = 1;
constexpr uint16_t dos_file_not_found = 2;
constexpr uint16_t dos_path_not_found = 3;
constexpr uint16_t dos_too_many_open_files = 4;
constexpr uint16_t dos_access_denied = 5;
constexpr uint16_t dos_invalid_handle = 6;
constexpr uint16_t dos_not_enough_memory = 8;
constexpr uint16_t dos_bad_format = 11;
constexpr uint16_t dos_invalid_access_code = 12;
constexpr uint16_t dos_invalid_drive = 15;
constexpr uint16_t dos_seek_error = 25;

uint16_t dos_make_dir(const char* path);    // 39h
uint16_t dos_change_dir(const char* path);  // 3Bh (does not change the current drive)
uint8_t dos_get_drive();                    // 19h: 0 = A:, 2 = C:
void dos_set_drive(uint8_t drive);          // 0Eh: check with dos_get_drive whether it took
// 47h: drive 0 = current, 1 = A:; the path without drive and leading backslash, zero-
// terminated in `size` bytes; empty at the root. DOS paths have at most 63 characters; the
// host's may be longer. A path that cannot be given whole (longer than size - 1, on DOS
// longer than 63 characters, which DOSBox allows but no DOS call takes back, or on the host
// holding a backslash, which would read as a separator) gives dos_path_does_not_fit.
constexpr uint16_t dos_path_does_not_fit = 101;  // not a DOS code: our own
constexpr uint16_t max_dos_current_dir = 63;
uint16_t dos_get_current_dir(uint8_t drive, char* path, uint16_t size);

// 36h: the bytes free where `path` would be made, at most FFFFFFFFh: on DOS on the drive its
// drive letter names, else the current drive; on the host on the file system of the path, or
// of the nearest folder above it that exists. 15 for a drive that does not exist.
uint16_t dos_get_free_space(const char* path, uint32_t* bytes);

// The name with every existing component spelt as its directory holds it, zero-terminated in
// `size` bytes (dos_path_does_not_fit if it does not fit). Not a DOS call: DOS gives the name
// back as it is, since case means nothing to its programs; the host matches names without
// regard to case, but its children get the text unchanged and take case as it is.
uint16_t dos_name_as_stored(const char* name, char* out, uint16_t size);

// 4B00h: runs the program file `path` with the DOS command tail `tail` (a length byte, at
// most 126 characters, then 0Dh) and a copy of the environment; waits for it to end.
uint16_t dos_exec(const char* path, const uint8_t* tail);
// 4Dh: how the last child ended in AH (child_ended_* below), its exit code in AL.
uint16_t dos_child_exit_code();
constexpr uint8_t child_ended_normally = 0;
constexpr uint8_t child_ended_by_ctrl_c = 1;
constexpr uint8_t child_ended_by_critical_error = 2;
constexpr uint8_t child_ended_resident = 3;
// Do the programs this machine starts read paths in DOS form (a drive letter, backslashes)?
// True on DOS; false on the host, whose children are POSIX programs given the text as it
// stands (in UTF-8), split at blanks and quotes as DOS C start-up code splits a tail.
bool children_take_dos_paths();
// Does the shell that started the program stay in its own directory when the program ends?
// False on DOS, whose current directory the program leaves to the shell; true on the host,
// where a POSIX shell's directory is its own.
bool shell_keeps_its_directory();

// Where a code address lies, as an offset from the program's own start, so that it is the
// same on every run of the same binary (the host loads the program at a random address).
uint32_t code_location(uintptr_t address);

[[noreturn]] void dos_exit(uint8_t code);  // 4Ch
