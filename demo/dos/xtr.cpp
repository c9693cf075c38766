// XTR.EXE: unpacks an uncompressed ustar archive into a destination directory, creating the
// directories it needs. Usage and errors go to standard output; the exit code says how it
// went (0 done, 1 usage, 2 archive not found, 3 not a valid archive, 4 cannot write).
#include "machine/dos/dos_support.h"
#include "machine/machine.h"

namespace {

constexpr uint8_t exit_usage = 1;
constexpr uint8_t exit_no_archive = 2;
constexpr uint8_t exit_bad_archive = 3;
constexpr uint8_t exit_write = 4;
constexpr uint16_t block_size = 512;
constexpr uint16_t path_capacity = 128;

uint8_t block[block_size];
char archive[path_capacity];
char destination[path_capacity];
char path[path_capacity];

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

    char* words[4];
    uint8_t count = 0;
    char* p = tail;
    while (*p) {
        while (*p == ' ' || *p == '\t') *p++ = 0;
        if (!*p) break;
        if (count == 4) usage();
        words[count++] = p;
        while (*p && *p != ' ' && *p != '\t') ++p;
    }
    auto is = [](const char* word, char option) {
        return word[0] == '-' && (word[1] | 0x20) == option && word[2] == 0;
    };
    if (count < 2 || !is(words[0], 'e')) usage();
    if (count >= 3 && !is(words[2], 'o')) usage();
    if (count == 2 || count == 3) {
        destination[0] = 0;
    } else {
        if (length_of(words[3]) >= path_capacity - 1) fail(exit_usage, "destination too long", 0);
        memcpy(destination, words[3], length_of(words[3]) + 1);
    }
    if (length_of(words[1]) >= path_capacity) fail(exit_usage, "archive name too long", 0);
    memcpy(archive, words[1], length_of(words[1]) + 1);
}

bool read_block(uint16_t handle) {
    uint16_t done;
    return dos_read(handle, block, block_size, &done) == 0 && done == block_size;
}

bool octal_field(const uint8_t* field, uint16_t width, uint32_t* value) {
    uint32_t v = 0;
    uint16_t i = 0;
    while (i < width && field[i] == ' ') ++i;
    bool digits = false;
    for (; i < width && field[i] >= '0' && field[i] <= '7'; ++i) {
        if (v > 0x0FFFFFFF) return false;
        v = v * 8 + (field[i] - '0');
        digits = true;
    }
    for (; i < width; ++i) {
        if (field[i] != ' ' && field[i] != 0) return false;
    }
    *value = v;
    return digits;
}

bool header_checksum_ok() {
    uint32_t stored;
    if (!octal_field(block + 148, 8, &stored)) return false;
    uint32_t sum = 0;
    for (uint16_t i = 0; i < block_size; ++i) sum += (i >= 148 && i < 156) ? ' ' : block[i];
    return sum == stored;
}

bool all_zero() {
    for (uint16_t i = 0; i < block_size; ++i) {
        if (block[i]) return false;
    }
    return true;
}

// path := destination \ prefix / name, with DOS separators. Names that would leave the
// destination (absolute, with a drive or a ".." part) are refused.
bool make_path() {
    uint16_t n = 0;
    auto put = [&](char c) {
        if (n >= path_capacity - 1) return false;
        path[n++] = c;
        return true;
    };
    for (uint16_t i = 0; destination[i]; ++i) put(destination[i]);
    if (n > 0 && path[n - 1] != '\\' && path[n - 1] != ':') put('\\');
    uint16_t base = n;

    const char* parts[2] = {reinterpret_cast<const char*>(block + 345),
                            reinterpret_cast<const char*>(block)};
    const uint16_t widths[2] = {155, 100};
    for (int k = 0; k < 2; ++k) {
        if (parts[k][0] == 0) continue;
        if (n > base && path[n - 1] != '\\' && !put('\\')) return false;
        for (uint16_t i = 0; i < widths[k] && parts[k][i]; ++i) {
            char c = parts[k][i] == '/' ? '\\' : parts[k][i];
            if (c == ':') return false;
            if (!put(c)) return false;
        }
    }
    while (n > base && path[n - 1] == '\\') --n;  // a directory entry ends in '/'
    path[n] = 0;
    if (n == base || path[base] == '\\') return false;
    // No ".." part anywhere.
    for (uint16_t i = base; i < n; ++i) {
        bool starts = i == base || path[i - 1] == '\\';
        if (starts && path[i] == '.' && path[i + 1] == '.' &&
            (path[i + 2] == '\\' || path[i + 2] == 0)) {
            return false;
        }
    }
    return true;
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
        if (all_zero()) {
            seen_end = true;
            break;
        }
        if (!header_checksum_ok()) fail(exit_bad_archive, "not a ustar archive:", archive);
        uint32_t size;
        if (!octal_field(block + 124, 12, &size)) fail(exit_bad_archive, "bad entry in", archive);
        uint8_t type = block[156];
        if (!make_path()) fail(exit_bad_archive, "refused entry name in", archive);
        make_parents();
        if (type == '5') {
            if (dos_make_dir(path) != 0 && !is_directory(path)) {
                fail(exit_write, "cannot create directory", path);
            }
            size = 0;
        } else if (type == '0' || type == 0) {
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
