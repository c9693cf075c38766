// XTR.EXE: unpacks an uncompressed ustar archive into a destination directory, creating the
// directories it needs. Usage and errors go to standard output; the exit code says how it
// went (0 done, 1 usage, 2 archive not found, 3 not a valid archive, 4 cannot write, 5 a
// member would overwrite a file of this run under the name DOS cuts it to).
//
// DOS cuts a long name to 8.3 without a word (landscape1.dat and landscape2.dat are both
// LANDSCAP.DAT): a member whose DOS name was cut, or that takes the DOS name of a file made
// under a cut name, never overwrites a file unpacked earlier in the same run.
#include "formats/extractor_command.h"
#include "formats/ustar.h"
#include "machine/dos/dos_support.h"
#include "machine/machine.h"

namespace {

constexpr uint8_t exit_usage = 1;
constexpr uint8_t exit_no_archive = 2;
constexpr uint8_t exit_bad_archive = 3;
constexpr uint8_t exit_write = 4;
constexpr uint8_t exit_cut_name = 5;
constexpr uint16_t block_size = ustar_block_size;
constexpr uint16_t path_capacity = 128;

uint8_t block[block_size];
char archive[path_capacity];
char destination[path_capacity];
char path[path_capacity];
uint16_t member_start;  // where the member's own part of path begins

// The files made in this run by their DOS names (upper case, each component cut to 8.3),
// relative to the destination: all of them while there is room, and those made under a cut
// name on their own, so that a member with a name DOS keeps whole checks only those.
struct NameTable {
    char* text;
    uint16_t capacity;
    uint16_t used;
    bool overflowed;
};
char made_text[24576];
char cut_text[8192];
NameTable made_names = {made_text, sizeof made_text, 0, false};
NameTable cut_names = {cut_text, sizeof cut_text, 0, false};
char dos_name[path_capacity];

uint16_t length_of(const char* z) {
    uint16_t n = 0;
    while (z[n]) ++n;
    return n;
}

void say(const char* z) {
    uint16_t done;
    dos_write(stdout_handle, z, length_of(z), &done);
}

[[noreturn]] void fail(uint8_t code, const char* message, const char* subject) {
    say("xtr: ");
    say(message);
    if (subject) {
        say(" ");
        say(subject);
    }
    say("\r\n");
    dos_exit(code);
}

[[noreturn]] void usage() {
    say("usage: xtr -e ARCHIVE -o DESTINATION\r\n");
    dos_exit(exit_usage);
}

// The command tail as -e ARCHIVE -o DESTINATION; an empty destination is the current
// directory.
void parse_command_line() {
    char tail[128];
    uint8_t length = dos_psp_byte(0x80);
    if (length > 126) length = 126;
    for (uint8_t i = 0; i < length; ++i) tail[i] = static_cast<char>(dos_psp_byte(0x81 + i));
    tail[length] = 0;

    char* archive_word;
    char* destination_word;
    if (!split_extractor_command(tail, &archive_word, &destination_word)) usage();
    if (!destination_word) {
        destination[0] = 0;
    } else {
        if (length_of(destination_word) >= path_capacity - 1)
            fail(exit_usage, "destination too long", 0);
        memcpy(destination, destination_word, length_of(destination_word) + 1);
    }
    if (length_of(archive_word) >= path_capacity) fail(exit_usage, "archive name too long", 0);
    memcpy(archive, archive_word, length_of(archive_word) + 1);
}

bool read_block(uint16_t handle) {
    uint16_t done;
    return dos_read(handle, block, block_size, &done) == 0 && done == block_size;
}

// path := destination \ member, with DOS separators. Names that would leave the destination
// (absolute, with a drive or a ".." part) are refused.
bool make_path() {
    uint16_t n = 0;
    auto put = [&](char c) {
        if (n >= path_capacity - 1) return false;
        path[n++] = c;
        return true;
    };
    for (uint16_t i = 0; destination[i]; ++i) put(destination[i]);
    if (n > 0 && path[n - 1] != '\\' && path[n - 1] != ':') put('\\');
    member_start = n;
    return make_ustar_member_path(block, path + n, static_cast<uint16_t>(path_capacity - n));
}

char upper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
}

// dos_name := the member's part of path as DOS will store it: upper case, each component's
// name cut to 8 characters and its extension (after the first dot) to 3. True when a cut
// was made.
bool make_dos_name() {
    bool cut = false;
    uint16_t n = 0;
    const char* at = path + member_start;
    while (*at) {
        uint16_t name = 0, extension = 0;
        bool dotted = false;
        for (; *at && *at != '\\'; ++at) {
            if (*at == '.' && !dotted) {
                dotted = true;
                dos_name[n++] = '.';
                continue;
            }
            uint16_t& count = dotted ? extension : name;
            if (count < (dotted ? 3 : 8))
                dos_name[n++] = upper(*at);
            else
                cut = true;
            ++count;
        }
        if (*at == '\\') dos_name[n++] = *at++;
    }
    dos_name[n] = 0;
    return cut;
}

bool table_holds(const NameTable& table, const char* name, uint16_t length) {
    for (uint16_t at = 0; at < table.used;) {
        const uint8_t stored = static_cast<uint8_t>(table.text[at]);
        if (stored == length && memcmp(table.text + at + 1, name, length) == 0) return true;
        at = static_cast<uint16_t>(at + 1 + stored);
    }
    return false;
}

bool table_add(NameTable& table, const char* name, uint16_t length) {
    if (table.overflowed || table.used + 1u + length > table.capacity) {
        table.overflowed = true;
        return false;
    }
    table.text[table.used] = static_cast<char>(length);
    memcpy(table.text + table.used + 1, name, length);
    table.used = static_cast<uint16_t>(table.used + 1 + length);
    return true;
}

[[noreturn]] void fail_cut(const char* why) {
    say("xtr: ");
    say(path + member_start);
    say(why);
    say(dos_name);
    say("\r\n");
    dos_exit(exit_cut_name);
}

// Before a file member is created: stops when it would overwrite a file of this run under a
// cut name. Records the file as made.
void guard_cut_names() {
    const bool cut = make_dos_name();
    const uint16_t length = static_cast<uint16_t>(length_of(dos_name));
    if (cut && made_names.overflowed)
        fail_cut(" cannot be checked against the files already unpacked as ");
    const NameTable& earlier = cut ? made_names : cut_names;
    if (table_holds(earlier, dos_name, length))
        fail_cut(" would overwrite a file already unpacked as ");
    if (table_holds(made_names, dos_name, length)) return;  // the same name again
    table_add(made_names, dos_name, length);
    if (cut && !table_add(cut_names, dos_name, length))
        fail_cut(" is one cut name too many to keep track of: ");
}

// Creates every directory on the way to path's last part; existing ones are fine.
void make_parents() {
    for (uint16_t i = 0; path[i]; ++i) {
        if (path[i] != '\\' || i == 0 || path[i - 1] == ':') continue;
        path[i] = 0;
        dos_make_dir(path);
        path[i] = '\\';
    }
}

bool is_directory(const char* name) {
    char here[64];
    if (dos_get_current_dir(0, here, sizeof here) != 0) return false;
    if (dos_change_dir(name) != 0) return false;
    char back[66] = "\\";
    memcpy(back + 1, here, length_of(here) + 1);
    dos_change_dir(back);
    return true;
}

void extract(uint16_t archive_handle) {
    bool seen_end = false;
    while (read_block(archive_handle)) {
        if (is_ustar_end_block(block)) {
            seen_end = true;
            break;
        }
        if (!ustar_checksum_ok(block)) fail(exit_bad_archive, "not a ustar archive:", archive);
        uint32_t size;
        if (!read_octal_field(block + ustar_size_field, ustar_size_width, &size))
            fail(exit_bad_archive, "bad entry in", archive);
        uint8_t type = block[ustar_type_field];
        if (!make_path()) fail(exit_bad_archive, "refused entry name in", archive);
        make_parents();
        if (type == '5') {
            if (dos_make_dir(path) != 0 && !is_directory(path)) {
                fail(exit_write, "cannot create directory", path);
            }
            size = 0;
        } else if (type == '0' || type == 0) {
            guard_cut_names();
            say("  ");
            say(path);
            say("\r\n");
            uint16_t out;
            if (dos_create(path, 0, &out) != 0) fail(exit_write, "cannot create", path);
            uint32_t left = size;
            while (left > 0) {
                if (!read_block(archive_handle)) fail(exit_bad_archive, "truncated:", archive);
                uint16_t chunk = left < block_size ? static_cast<uint16_t>(left) : block_size;
                uint16_t done;
                if (dos_write(out, block, chunk, &done) != 0 || done != chunk) {
                    dos_close(out);
                    fail(exit_write, "cannot write", path);
                }
                left -= chunk;
            }
            dos_close(out);
            size = 0;
        }
        // Other entry types (links, devices, extended headers) carry no file to write here:
        // their data is passed over.
        for (uint32_t skip = (size + block_size - 1) / block_size; skip > 0; --skip) {
            if (!read_block(archive_handle)) fail(exit_bad_archive, "truncated:", archive);
        }
    }
    if (!seen_end) fail(exit_bad_archive, "truncated:", archive);
}

}  // namespace

extern "C" {

void dos_main() {
    parse_command_line();
    uint16_t handle;
    if (dos_open(archive, open_read, &handle) != 0) fail(exit_no_archive, "cannot open", archive);
    if (destination[0] && !is_directory(destination)) {
        if (dos_make_dir(destination) != 0) fail(exit_write, "cannot create", destination);
    }
    extract(handle);
    dos_close(handle);
    dos_exit(0);
}

void divide_error() {
    dos_exit(exit_bad_archive);
}
}
