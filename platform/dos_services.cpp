#include "platform/dos_services.h"

#include <stdint.h>

#include "machine/machine.h"

namespace {

constexpr uint16_t file_not_open = 103;
constexpr uint16_t short_record = 100;
constexpr uint8_t end_of_text = 0x1A;

constexpr int max_exit_actions = 8;
ExitAction exit_actions[max_exit_actions];
int exit_action_count = 0;

bool handlers_installed = false;
bool own_handlers_in_force = false;
uint8_t starting_drive = 0;

// Where `value` first stands in [from, to), or `to`. The compiler's memchr is the fast scan
// of the C library on the host and a string instruction on DOS.
const uint8_t* find_byte(const uint8_t* from, const uint8_t* to, uint8_t value) {
    const void* found = __builtin_memchr(from, value, static_cast<size_t>(to - from));
    return found ? static_cast<const uint8_t*>(found) : to;
}

// Makes sure a byte is buffered; false at the end of the text or on a read error. The text
// ends at the physical end or before the first 0x1A, which then stands as the next byte.
bool fill_buffer(TextFile& file, uint16_t* code) {
    *code = 0;
    if (file.buffer_position < file.buffer_length) return true;
    if (file.text_ended) return false;
    uint16_t done = 0;
    *code = dos_read(file.handle, file.buffer, sizeof file.buffer, &done);
    file.buffer_position = 0;
    file.buffer_length = *code == 0 ? done : 0;
    const uint8_t* end = file.buffer + file.buffer_length;
    const uint8_t* eot = find_byte(file.buffer, end, end_of_text);
    if (eot != end) {
        file.text_ended = true;
        file.buffer_length = static_cast<uint16_t>(eot - file.buffer);
    }
    return file.buffer_length > 0;
}

// The next byte of the file without taking it; false at the physical end or on a read error.
bool peek_byte(TextFile& file, uint8_t* byte, uint16_t* code) {
    if (!fill_buffer(file, code)) {
        if (!file.text_ended) return false;
        *byte = end_of_text;
        return true;
    }
    *byte = file.buffer[file.buffer_position];
    return true;
}

// Passes over the rest of the current line: up to and including a CR and a LF right after it;
// stops before a 0x1A. The viewer passes over thousands of lines per move: one scan each.
uint16_t skip_rest_of_line(TextFile& file) {
    uint16_t code = 0;
    for (;;) {
        if (file.buffer_position >= file.buffer_length && !fill_buffer(file, &code)) return code;
        const uint8_t* end = file.buffer + file.buffer_length;
        const uint8_t* cr = find_byte(file.buffer + file.buffer_position, end, '\r');
        file.buffer_position = static_cast<uint16_t>(cr - file.buffer);
        if (cr == end) continue;
        ++file.buffer_position;
        if (file.buffer_position < file.buffer_length) {
            if (file.buffer[file.buffer_position] == '\n') ++file.buffer_position;
            return 0;
        }
        uint8_t byte;
        if (peek_byte(file, &byte, &code) && byte == '\n') ++file.buffer_position;
        return code;
    }
}

// Copies (chars, count) into a zero-terminated DOS name of at most size - 1 characters.
void to_dos_name(const char* chars, uint16_t count, char* out, uint16_t size) {
    if (count > size - 1) count = size - 1;
    for (uint16_t i = 0; i < count; ++i) out[i] = chars[i];
    out[count] = 0;
}

bool is_drive_letter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

void hex4(char* out, uint16_t value) {
    const char digits[] = "0123456789ABCDEF";
    for (int i = 3; i >= 0; --i) {
        out[i] = digits[value & 15];
        value = static_cast<uint16_t>(value >> 4);
    }
}

void run_exit_actions() {
    // Each action is taken off before it runs, so an action that ends the program itself
    // does not run again.
    while (exit_action_count > 0) {
        ExitAction action = exit_actions[--exit_action_count];
        action();
    }
    if (handlers_installed && own_handlers_in_force) {
        swap_program_vectors();
        own_handlers_in_force = false;
    }
}

[[noreturn]] void stop_with_error(uint16_t code, uintptr_t address) {
    run_exit_actions();
    // An error while on the destination's drive leaves the user where the program started.
    if (handlers_installed) dos_set_drive(starting_drive);
    const uint32_t location = code_location(address);
    char report[] = "Runtime error 000 at 0000:0000.\r\n";
    uint16_t n = code % 1000;
    report[14] = static_cast<char>('0' + n / 100);
    report[15] = static_cast<char>('0' + n / 10 % 10);
    report[16] = static_cast<char>('0' + n % 10);
    hex4(report + 21, static_cast<uint16_t>((location >> 16) & 0xFFFF));
    hex4(report + 26, static_cast<uint16_t>(location & 0xFFFF));
    uint16_t done;
    dos_write(stdout_handle, report, sizeof report - 1, &done);
    dos_exit(static_cast<uint8_t>(code));
}

}  // namespace

uint16_t open_text_read(TextFile& file, const char* name) {
    if (file.is_open) close_text(file);
    file.text_ended = false;
    file.buffer_position = 0;
    file.buffer_length = 0;
    uint16_t handle = 0;
    uint16_t code = dos_open(name, open_read, &handle);
    if (code != 0) return code;
    file.handle = handle;
    file.is_open = true;
    return 0;
}

bool text_eof(TextFile& file, uint16_t* code) {
    if (!file.is_open) {
        *code = file_not_open;
        return true;
    }
    uint8_t byte;
    if (!peek_byte(file, &byte, code)) return true;
    return byte == end_of_text;
}

uint16_t read_text_line(TextFile& file, char* dest, uint8_t capacity, uint8_t* length) {
    *length = 0;
    if (!file.is_open) return file_not_open;
    uint8_t byte;
    uint16_t code;
    while (*length < capacity) {
        if (!peek_byte(file, &byte, &code)) return code;
        if (byte == '\r' || byte == end_of_text) break;
        dest[(*length)++] = static_cast<char>(byte);
        ++file.buffer_position;
    }
    return skip_rest_of_line(file);
}

uint16_t skip_text_line(TextFile& file) {
    if (!file.is_open) return file_not_open;
    return skip_rest_of_line(file);
}

uint16_t close_text(TextFile& file) {
    if (!file.is_open) return file_not_open;
    file.is_open = false;
    file.text_ended = false;
    file.buffer_position = 0;
    file.buffer_length = 0;
    return dos_close(file.handle);
}

static uint16_t open_record(RecordFile& file, const char* name, uint8_t mode,
                            uint16_t record_size) {
    file.is_open = false;
    file.record_size = record_size;
    uint16_t handle = 0;
    uint16_t code = dos_open(name, mode, &handle);
    if (code != 0) return code;
    file.handle = handle;
    file.is_open = true;
    return 0;
}

uint16_t open_record_file(RecordFile& file, const char* name, uint16_t record_size) {
    return open_record(file, name, open_read_write, record_size);
}

uint16_t open_record_file_read_only(RecordFile& file, const char* name, uint16_t record_size) {
    return open_record(file, name, open_read, record_size);
}

uint16_t read_record(RecordFile& file, void* dest) {
    if (!file.is_open) return file_not_open;
    uint16_t done = 0;
    uint16_t code = dos_read(file.handle, dest, file.record_size, &done);
    if (code != 0) return code;
    return done < file.record_size ? short_record : 0;
}

uint16_t close_record_file(RecordFile& file) {
    if (!file.is_open) return file_not_open;
    file.is_open = false;
    return dos_close(file.handle);
}

uint16_t get_current_dir(ShortString<255>& path) {
    // Drive, colon and backslash take 3 of the 255 characters.
    char directory[253];
    uint8_t drive = dos_get_drive();
    uint16_t code = dos_get_current_dir(0, directory, sizeof directory);
    path.length = 0;
    if (code != 0) return code;
    char prefix[3] = {static_cast<char>('A' + drive), ':', '\\'};
    short_string_set(path, prefix, 3);
    directory[sizeof directory - 1] = 0;
    short_string_append(path, directory, text_length(directory));
    return 0;
}

uint16_t change_dir(const char* chars, uint16_t count) {
    if (count == 0) return 0;
    if (count >= 2 && chars[1] == ':' && is_drive_letter(chars[0])) {
        uint8_t drive = static_cast<uint8_t>((chars[0] | 0x20) - 'a');
        dos_set_drive(drive);
        if (dos_get_drive() != drive) return dos_invalid_drive;
        chars += 2;
        count = static_cast<uint16_t>(count - 2);
        if (count == 0) return 0;
    }
    char name[256];
    to_dos_name(chars, count, name, sizeof name);
    return dos_change_dir(name);
}

uint16_t make_dir(const char* chars, uint16_t count) {
    char name[256];
    to_dos_name(chars, count, name, sizeof name);
    return dos_make_dir(name);
}

void install_interrupt_handlers() {
    if (handlers_installed) return;
    starting_drive = dos_get_drive();
    install_program_vectors();
    handlers_installed = true;
    own_handlers_in_force = true;
}

void swap_interrupt_vectors() {
    swap_program_vectors();
    own_handlers_in_force = !own_handlers_in_force;
}

uint16_t run_program(const char* path, uint16_t path_length, const char* tail, uint16_t tail_length,
                     ChildExit* exit) {
    // A cut path, or one a zero byte ends early, would name another program.
    char name[max_program_path + 1];
    *exit = ChildExit{0, child_ended_normally};
    if (path_length > max_program_path) return dos_path_not_found;
    for (uint16_t i = 0; i < path_length; ++i)
        if (path[i] == 0) return dos_path_not_found;
    to_dos_name(path, path_length, name, sizeof name);
    uint8_t command_tail[128];
    if (tail_length > 126) tail_length = 126;
    command_tail[0] = static_cast<uint8_t>(tail_length);
    for (uint16_t i = 0; i < tail_length; ++i) command_tail[1 + i] = static_cast<uint8_t>(tail[i]);
    command_tail[1 + tail_length] = 0x0D;
    *exit = ChildExit{0, child_ended_normally};
    uint16_t code = dos_exec(name, command_tail);
    if (code == 0) {
        uint16_t status = dos_child_exit_code();
        *exit = ChildExit{static_cast<uint8_t>(status & 0xFF), static_cast<uint8_t>(status >> 8)};
    }
    return code;
}

void register_exit_action(ExitAction action) {
    if (action != nullptr && exit_action_count < max_exit_actions)
        exit_actions[exit_action_count++] = action;
}

void end_program(uint8_t code) {
    // The console keeps no buffered output; DOS closes the handles when the process ends.
    run_exit_actions();
    dos_exit(code);
}

__attribute__((noinline)) void check_io(uint16_t code) {
    if (code != 0) stop_with_error(code, reinterpret_cast<uintptr_t>(__builtin_return_address(0)));
}

__attribute__((noinline)) void runtime_error_stop(uint16_t code) {
    stop_with_error(code, reinterpret_cast<uintptr_t>(__builtin_return_address(0)));
}
