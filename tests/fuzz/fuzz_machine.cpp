/*
 * Stands in for the machine and DOS layers with file-level state alone, so one process can run a
 * program body many times. The caller resets that state, adds files and keys, and runs a body; the
 * services the body calls read and change the same state, and the recorded commands and output can
 * be looked at afterwards. Opening a file yields a handle, which holds an index into the file list
 * and a position of its own. Ending the program, or waiting for a key that is not there, jumps
 * back into `run`. Ports, sound and the timer have no state and give fixed answers or do nothing.
 */
#include "tests/fuzz/fuzz_machine.h"

#include <setjmp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <deque>

#include "machine/machine.h"

namespace {

// Aborts instead of returning an error, because the program could handle an error code and so hide
// the broken promise.
[[noreturn]] void breach(const char* what, unsigned value = 0) {
    fprintf(stderr, "machine contract broken: %s (%u)\n", what, value);
    abort();
}

uint8_t video_memory[video_memory_size];
uint8_t cursor_row, cursor_column;
std::deque<uint16_t> keys;
bool interrupts_on = true;
// Points at the jump buffer of the innermost `run` and is null outside one, so a program end or an
// empty key wait there is a breach, not a jump.
jmp_buf* end_jump = nullptr;

struct File {
    std::string name;
    std::string bytes;
};
// Entries are only appended until `reset` clears the list, so a handle's index stays valid; a
// pointer would not survive the vector growing.
std::vector<File> files;
std::vector<std::string> directories;
std::string current_dir;  // without drive and leading backslash

enum class Kind { closed, console, nul, file };
struct Handle {
    Kind kind = Kind::closed;
    size_t file = 0;
    size_t position = 0;
};
constexpr int handle_count = 20;
Handle handles[handle_count];

std::vector<fuzz::ExecCall> execs;
std::string out;

// A DOS name handed to the machine: zero-terminated within the 128 bytes DOS reads.
std::string dos_name(const char* name) {
    // The longest name that passes has 127 characters and its zero at index 127; a 128th character
    // is a breach, found before any byte beyond the 128 is read.
    size_t n = 0;
    while (name[n] != 0) {
        if (++n >= 128) breach("name without terminating zero within 128 bytes");
    }
    return std::string(name, n);
}

// The name from the root of the one drive, without leading backslash.
std::string full_name(std::string name) {
    // Any drive letter is dropped, as there is one drive. With GAMES current, "C:\X" becomes "X"
    // and "X" becomes "GAMES\X"; "C:\" becomes the empty name, which stands for the root.
    if (name.size() >= 2 && name[1] == ':') name = name.substr(2);
    if (!name.empty() && name[0] == '\\') return name.substr(1);
    return current_dir.empty() ? name : current_dir + "\\" + name;
}

int find_file(const std::string& name) {
    // Names compare without regard to case, as in DOS. The result is an index, with -1 for no
    // match; of two entries with the same name the first wins.
    std::string full = full_name(name);
    for (size_t i = 0; i < files.size(); ++i)
        if (strcasecmp(files[i].name.c_str(), full.c_str()) == 0) return static_cast<int>(i);
    return -1;
}

bool is_directory(const std::string& full) {
    if (full.empty()) return true;
    for (auto& d : directories)
        if (strcasecmp(d.c_str(), full.c_str()) == 0) return true;
    return false;
}

uint16_t new_handle(Kind kind, size_t file, uint16_t* handle) {
    // The search starts at 5 because DOS keeps 0 to 4 for the standard handles. That leaves 15 to
    // hand out; a sixteenth open gets DOS error 4, too many open files.
    for (int h = 5; h < handle_count; ++h) {
        if (handles[h].kind == Kind::closed) {
            handles[h] = {kind, file, 0};
            *handle = static_cast<uint16_t>(h);
            return 0;
        }
    }
    return 4;
}

// Null covers both a number beyond the table and a closed handle; the callers turn it into DOS
// error 6, invalid handle.
Handle* handle_of(uint16_t h) {
    if (h >= handle_count || handles[h].kind == Kind::closed) return nullptr;
    return &handles[h];
}

}  // namespace

namespace fuzz {

void reset() {
    for (uint16_t i = 0; i < video_memory_size; i += 2) {
        video_memory[i] = ' ';
        video_memory[i + 1] = 7;
    }
    cursor_row = cursor_column = 0;
    keys.clear();
    interrupts_on = true;
    files.clear();
    directories.clear();
    current_dir.clear();
    for (auto& h : handles) h = Handle{};
    handles[0].kind = handles[1].kind = handles[2].kind = Kind::console;
    execs.clear();
    out.clear();
}

// The name is stored as given, while lookups use the name from the root, so it must come without
// drive or leading backslash. Call it after `reset`, which empties the list.
void add_file(const std::string& name, const std::string& bytes) {
    files.push_back({name, bytes});
}

void push_key(uint16_t keystroke) {
    keys.push_back(keystroke);
}

bool run(void (*body)(), int* code) {
    jmp_buf here;
    // The outer jump target is kept and put back on both ways out, so a run inside another run
    // leaves the outer one usable.
    jmp_buf* outer = end_jump;
    end_jump = &here;
    // A direct call gives 0, a key wait 1 and a program end its exit code plus 2. Taking 2 off
    // again turns 1 into -1 and 102 into exit code 100; `*code` is left alone when the body
    // returns.
    int jumped = setjmp(here);
    if (jumped == 0) body();
    end_jump = outer;
    if (jumped == 0) return true;
    *code = jumped - 2;
    return false;
}

const std::vector<ExecCall>& exec_calls() {
    return execs;
}
const std::string& stdout_bytes() {
    return out;
}
const uint8_t* video() {
    return video_memory;
}

int open_handles() {
    int n = 0;
    for (int h = 5; h < handle_count; ++h) n += handles[h].kind != Kind::closed;
    return n;
}

}  // namespace fuzz

// ---------------------------------------------------------------------------------------------
uint8_t port_in(uint16_t) {
    return 0xFF;
}
void port_out(uint16_t, uint8_t) {}
void port_in_string(uint16_t, uint8_t* bytes, uint16_t count) {
    for (uint16_t i = 0; i < count; ++i) bytes[i] = 0xFF;
}
void port_out_string(uint16_t, const uint8_t*, uint16_t) {}

void video_write(uint16_t offset, uint8_t value) {
    if (offset >= video_memory_size) breach("video write outside video memory", offset);
    video_memory[offset] = value;
}
// Unlike a write, a read outside video memory is no breach and gives 0.
uint8_t video_read(uint16_t offset) {
    return offset < video_memory_size ? video_memory[offset] : 0;
}
void video_write_cell(uint16_t offset, uint8_t character, uint8_t attribute) {
    // The sum is made in unsigned int, so offset 65535 gives 65536 and cannot wrap to 0 and pass
    // the check.
    if (offset + 1u >= video_memory_size) breach("cell write outside video memory", offset);
    video_memory[offset] = character;
    video_memory[offset + 1] = attribute;
}

void disable_interrupts() {
    interrupts_on = false;
}
void enable_interrupts() {
    interrupts_on = true;
}

uint8_t bios_get_video_mode() {
    return 3;
}
void bios_set_video_mode(uint8_t) {}
void bios_set_cursor_shape(uint8_t, uint8_t) {}
void bios_set_cursor_position(uint8_t row, uint8_t column) {
    // Row and column are packed into the one number reported: row 25, column 3 shows as 2503.
    if (row >= 25 || column >= 80) breach("cursor off the screen", row * 100u + column);
    cursor_row = row;
    cursor_column = column;
}
void bios_get_cursor_position(uint8_t* row, uint8_t* column) {
    *row = cursor_row;
    *column = cursor_column;
}
void bios_beep() {}

uint16_t bios_read_key() {
    if (keys.empty()) {
        // Waiting for a key that never comes: the run is over.
        if (end_jump) longjmp(*end_jump, 1);
        breach("key wait outside a run");
    }
    uint16_t k = keys.front();
    keys.pop_front();
    return k;
}
bool bios_key_available() {
    return !keys.empty();
}
void bios_flush_keys() {
    keys.clear();
}
bool break_pending() {
    return false;
}
void clear_break() {}
void delay_ms(uint16_t) {}

InterruptVector get_interrupt_vector(uint8_t number) {
    return 0x1000u + number;
}
void set_interrupt_vector(uint8_t, InterruptVector) {}
InterruptVector timer_entry_vector(bool (*)(), const InterruptVector*) {
    return 0x2000;
}
void install_program_vectors() {}
void swap_program_vectors() {}

uint16_t dos_create(const char* name, uint8_t, uint16_t* handle) {
    std::string n = dos_name(name);
    if (strcasecmp(n.c_str(), "NUL") == 0) return new_handle(Kind::nul, 0, handle);
    if (strcasecmp(n.c_str(), "CON") == 0) return new_handle(Kind::console, 0, handle);
    int f = find_file(n);
    if (f < 0) {
        files.push_back({full_name(n), ""});
        f = static_cast<int>(files.size() - 1);
    }
    // Creating a file that exists empties it but keeps its entry, so other handles open on it see
    // the same, now empty, file.
    files[f].bytes.clear();
    return new_handle(Kind::file, f, handle);
}

uint16_t dos_open(const char* name, uint8_t mode, uint16_t* handle) {
    if (mode > open_read_write) breach("open mode", mode);
    std::string n = dos_name(name);
    if (strcasecmp(n.c_str(), "NUL") == 0) return new_handle(Kind::nul, 0, handle);
    if (strcasecmp(n.c_str(), "CON") == 0) return new_handle(Kind::console, 0, handle);
    int f = find_file(n);
    if (f < 0) return 2;
    return new_handle(Kind::file, f, handle);
}

uint16_t dos_close(uint16_t h) {
    if (!handle_of(h)) return 6;
    handles[h] = Handle{};
    return 0;
}

uint16_t dos_read(uint16_t h, void* buffer, uint16_t count, uint16_t* done) {
    Handle* p = handle_of(h);
    *done = 0;
    if (!p) return 6;
    if (p->kind != Kind::file) return 0;
    const std::string& bytes = files[p->file].bytes;
    // A seek may leave the position beyond the end; the comparison keeps the subtraction from
    // wrapping, and the read then gives 0 bytes without an error.
    size_t n = p->position < bytes.size() ? bytes.size() - p->position : 0;
    if (n > count) n = count;
    memcpy(buffer, bytes.data() + p->position, n);
    p->position += n;
    *done = static_cast<uint16_t>(n);
    return 0;
}

uint16_t dos_write(uint16_t h, const void* buffer, uint16_t count, uint16_t* done) {
    Handle* p = handle_of(h);
    *done = 0;
    if (!p) return 6;
    if (p->kind == Kind::console) out.append(static_cast<const char*>(buffer), count);
    if (p->kind == Kind::file) {
        std::string& bytes = files[p->file].bytes;
        // Writing beyond the end fills the gap with zeros: with 3 bytes stored, 2 bytes written at
        // position 5 make the file 7 long, and bytes 3 and 4 are zero.
        if (bytes.size() < p->position + count) bytes.resize(p->position + count);
        memcpy(&bytes[p->position], buffer, count);
        p->position += count;
    }
    *done = count;
    return 0;
}

uint16_t dos_seek(uint16_t h, int32_t offset, uint8_t whence, uint32_t* position) {
    Handle* p = handle_of(h);
    if (!p) return 6;
    // Whence 0 counts from the start and 1 from the position; other values count from the end,
    // which is 0 for anything but a file.
    int64_t base = whence == 0             ? 0
                   : whence == 1           ? static_cast<int64_t>(p->position)
                   : p->kind == Kind::file ? static_cast<int64_t>(files[p->file].bytes.size())
                                           : 0;
    int64_t to = base + offset;
    if (to < 0) to = 0;
    p->position = static_cast<size_t>(to);
    *position = static_cast<uint32_t>(to);
    return 0;
}

uint16_t dos_force_duplicate(uint16_t h, uint16_t target) {
    Handle* p = handle_of(h);
    if (!p || target >= handle_count) return 6;
    // The target may be a standard handle and may be open; its old entry is simply replaced. After
    // a file is copied onto handle 1, output written there goes to the file and no longer to
    // `out`. The copy keeps its own position.
    handles[target] = *p;
    return 0;
}

uint16_t dos_make_dir(const char* path) {
    std::string full = full_name(dos_name(path));
    if (full.empty() || is_directory(full) || find_file(dos_name(path)) >= 0) return 5;
    directories.push_back(full);
    return 0;
}

uint16_t dos_change_dir(const char* path) {
    std::string full = full_name(dos_name(path));
    if (!is_directory(full)) return 3;
    current_dir = full;
    return 0;
}

// Drives count from 0 here, so 2 is C:, while `dos_get_current_dir` counts from 1 and takes 0 for
// the current drive, so there C: is 3.
uint8_t dos_get_drive() {
    return 2;
}
void dos_set_drive(uint8_t) {}

uint16_t dos_get_current_dir(uint8_t drive, char* path, uint16_t size) {
    if (size == 0) breach("current directory asked into no buffer");
    path[0] = 0;
    if (drive != 0 && drive != 3) return 15;
    // Equal size is refused too, since the zero needs a byte. The buffer already holds an empty
    // string by then.
    if (current_dir.size() >= size) return dos_path_does_not_fit;
    memcpy(path, current_dir.data(), current_dir.size());
    path[current_dir.size()] = 0;
    return 0;
}

uint16_t dos_get_free_space(const char*, uint32_t* bytes) {
    *bytes = 0xFFFFFFFFu;  // plenty
    return 0;
}

uint16_t dos_name_as_stored(const char* name, char* out, uint16_t size) {
    if (size == 0) breach("stored name asked into no buffer");
    const std::string n = dos_name(name);
    if (n.size() >= size) return dos_path_does_not_fit;
    memcpy(out, n.c_str(), n.size() + 1);
    return 0;
}

bool children_take_dos_paths() {
    return true;
}

bool shell_keeps_its_directory() {
    return false;
}

uint32_t code_location(uintptr_t address) {
    return static_cast<uint32_t>(address);
}

// Starts nothing: it checks the path and the tail, records the call and reports success. With the
// child's exit code fixed at 0, no extractor run fails here.
uint16_t dos_exec(const char* path, const uint8_t* tail) {
    std::string p = dos_name(path);
    if (p.size() > 79) breach("program path longer than 79 characters", p.size());
    if (tail[0] > 126) breach("command tail longer than 126 characters", tail[0]);
    // The length was checked first, so the 0Dh is looked for at index 127 at most, the last byte
    // of a 128-byte tail.
    if (tail[1 + tail[0]] != 0x0D) breach("command tail without 0Dh after its text");
    execs.push_back({p, std::string(reinterpret_cast<const char*>(tail + 1), tail[0])});
    return 0;
}

uint16_t dos_child_exit_code() {
    return 0;
}

void dos_exit(uint8_t code) {
    if (!end_jump) breach("program ended outside a run", code);
    longjmp(*end_jump, code + 2);
}
