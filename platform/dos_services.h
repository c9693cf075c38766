// DOS file, directory and process services. Each operation returns a result code: 0 for
// success, else the system's code (2 file not found, 3 path not found, 5 access denied,
// 15 invalid drive), 100 for a short record read, 101 (dos_path_does_not_fit) for a current
// directory too long for the 255 characters of a path, 103 for a file that is not open,
// 150 + n for device failure n.
#pragma once

#include <stdint.h>

#include "machine/machine.h"
#include "platform/short_string.h"

// A text file read line by line, buffered in blocks of text_read_block bytes (machine.h), so
// that reading a long file again from its start costs few reads. The buffer holds the text
// only up to the first 0x1A: once one is seen, nothing after it is ever read.
struct TextFile {
    uint16_t handle;
    bool is_open;
    bool text_ended;  // a 0x1A follows the buffered text
    uint16_t buffer_position;
    uint16_t buffer_length;
    uint8_t buffer[text_read_block];
};

uint16_t open_text_read(TextFile& file, const char* name);
template <unsigned N>
uint16_t open_text_read(TextFile& file, const ShortString<N>& name) {
    char z[N + 1];
    short_string_to_z(name, z, N + 1);
    return open_text_read(file, z);
}
// True at the physical end or when the next character is 0x1A; *code gets the result code.
bool text_eof(TextFile& file, uint16_t* code);
// Reads up to `capacity` characters of the current line into dest, then skips the rest.
uint16_t read_text_line(TextFile& file, char* dest, uint8_t capacity, uint8_t* length);
template <unsigned N>
uint16_t read_text_line(TextFile& file, ShortString<N>& dest) {
    return read_text_line(file, dest.text, N, &dest.length);
}
uint16_t skip_text_line(TextFile& file);
uint16_t close_text(TextFile& file);

// A file of fixed-size records.
struct RecordFile {
    uint16_t handle;
    uint16_t record_size;
    bool is_open;
};
uint16_t open_record_file(RecordFile& file, const char* name, uint16_t record_size);
// Opens for reading only; the installation script is never written.
uint16_t open_record_file_read_only(RecordFile& file, const char* name, uint16_t record_size);
uint16_t read_record(RecordFile& file, void* dest);
uint16_t close_record_file(RecordFile& file);

uint16_t get_current_dir(ShortString<255>& path);
uint16_t change_dir(const char* chars, uint16_t count);
template <unsigned N>
uint16_t change_dir(const ShortString<N>& path) {
    return change_dir(path.text, path.length);
}
uint16_t make_dir(const char* chars, uint16_t count);
template <unsigned N>
uint16_t make_dir(const ShortString<N>& path) {
    return make_dir(path.text, path.length);
}

// Puts the program's own handlers (division error, Ctrl-Break, critical error) in force, once;
// end_program gives the system's back.
void install_interrupt_handlers();
// Exchanges the program's own handlers with those in force at start, around a child program.
void swap_interrupt_vectors();
// Longest program path DOS takes.
constexpr uint16_t max_program_path = 79;
// How a child program ended: its exit code, and how DOS says it ended (child_ended_* of
// machine.h: normally, by Ctrl-C, by a critical-error abort, resident).
struct ChildExit {
    uint8_t code;
    uint8_t how;
};

// Runs the program at `path` with the command tail (first 126 characters) and waits. A path
// longer than max_program_path or holding a zero byte is never cut: it gives code 3. The
// result is 0 when the program ran; *exit gets how it ended (all 0 when it did not run).
uint16_t run_program(const char* path, uint16_t path_length, const char* tail, uint16_t tail_length,
                     ChildExit* exit);

using ExitAction = void (*)();
// Exit actions run at program end, the latest registered first.
void register_exit_action(ExitAction action);

[[noreturn]] void end_program(uint8_t code);
void check_io(uint16_t code);
[[noreturn]] void runtime_error_stop(uint16_t code);
