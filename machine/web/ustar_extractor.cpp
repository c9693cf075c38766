// The web machine's built-in extractor: unpacks an uncompressed ustar archive into a
// destination directory through the machine's own DOS file services, as XTR.EXE does on DOS,
// creating the directories it needs. Names that would leave the destination (absolute, with a
// drive or a ".." part) are refused.
#include <fcntl.h>
#include <unistd.h>

#include "machine/machine.h"
#include "machine/web/web_machine.h"

namespace {

constexpr uint8_t exit_usage = 1;
constexpr uint8_t exit_no_archive = 2;
constexpr uint8_t exit_bad_archive = 3;
constexpr uint8_t exit_write = 4;
constexpr uint16_t block_size = 512;
constexpr uint16_t path_capacity = 400;

uint8_t block[block_size];
char archive[path_capacity];
char destination[path_capacity];
char path[path_capacity];

uint16_t length_of(const char* z) {
    uint16_t n = 0;
    while (z[n]) ++n;
    return n;
}

void copy(char* to, const char* from, uint16_t length) {
    for (uint16_t i = 0; i < length; ++i) to[i] = from[i];
    to[length] = 0;
}

void say(const char* z) {
    uint16_t done;
    dos_write(stdout_handle, z, length_of(z), &done);
}

uint8_t fail(uint8_t code, const char* message, const char* subject) {
    say("xtr: ");
    say(message);
    if (subject) {
        say(" ");
        say(subject);
    }
    say("\r\n");
    return code;
}

// The command tail as -e ARCHIVE -o DESTINATION; an empty destination is the current
// directory.
bool parse_command_line(char* tail) {
    char* words[4];
    uint8_t count = 0;
    char* p = tail;
    while (*p) {
        while (*p == ' ' || *p == '\t') *p++ = 0;
        if (!*p) break;
        if (count == 4) return false;
        words[count++] = p;
        while (*p && *p != ' ' && *p != '\t') ++p;
    }
    auto is = [](const char* word, char option) {
        return word[0] == '-' && (word[1] | 0x20) == option && word[2] == 0;
    };
    if (count < 2 || !is(words[0], 'e')) return false;
    if (count >= 3 && !is(words[2], 'o')) return false;
    if (count == 4) {
        if (length_of(words[3]) >= path_capacity - 1) return false;
        copy(destination, words[3], length_of(words[3]));
    } else {
        destination[0] = 0;
    }
    if (length_of(words[1]) >= path_capacity) return false;
    copy(archive, words[1], length_of(words[1]));
    return true;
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
    for (; i < width; ++i)
        if (field[i] != ' ' && field[i] != 0) return false;
    *value = v;
    return digits;
}

bool header_checksum_ok(const uint8_t* header) {
    uint32_t stored;
    if (!octal_field(header + 148, 8, &stored)) return false;
    uint32_t sum = 0;
    for (uint16_t i = 0; i < block_size; ++i) sum += (i >= 148 && i < 156) ? ' ' : header[i];
    return sum == stored;
}

bool all_zero() {
    for (uint16_t i = 0; i < block_size; ++i)
        if (block[i]) return false;
    return true;
}

// path := destination \ prefix / name, with DOS separators.
bool make_path() {
    uint16_t n = 0;
    auto put = [&](char c) {
        if (n >= path_capacity - 1) return false;
        path[n++] = c;
        return true;
    };
    for (uint16_t i = 0; destination[i]; ++i)
        if (!put(destination[i])) return false;
    if (n > 0 && path[n - 1] != '\\' && path[n - 1] != '/' && path[n - 1] != ':' && !put('\\'))
        return false;
    const uint16_t base = n;
    const char* parts[2] = {reinterpret_cast<const char*>(block + 345),
                            reinterpret_cast<const char*>(block)};
    const uint16_t widths[2] = {155, 100};
    for (int k = 0; k < 2; ++k) {
        if (parts[k][0] == 0) continue;
        if (n > base && path[n - 1] != '\\' && !put('\\')) return false;
        for (uint16_t i = 0; i < widths[k] && parts[k][i]; ++i) {
            const char c = parts[k][i] == '/' ? '\\' : parts[k][i];
            if (c == ':' || !put(c)) return false;
        }
    }
    while (n > base && path[n - 1] == '\\') --n;  // a directory entry ends in '/'
    path[n] = 0;
    if (n == base || path[base] == '\\') return false;
    for (uint16_t i = base; i < n; ++i) {
        const bool starts = i == base || path[i - 1] == '\\';
        if (starts && path[i] == '.' && path[i + 1] == '.' &&
            (path[i + 2] == '\\' || path[i + 2] == 0))
            return false;
    }
    return true;
}

bool is_directory(const char* name) {
    WebName n;
    return dos_files_resolve(name, &n) == 0 && !n.is_device && !web_is_regular_file(n.path) &&
           access(n.path, F_OK) == 0;
}

// Creates every directory on the way to path's last part; existing ones are fine.
void make_parents() {
    for (uint16_t i = 0; path[i]; ++i) {
        if ((path[i] != '\\' && path[i] != '/') || i == 0 || path[i - 1] == ':') continue;
        const char separator = path[i];
        path[i] = 0;
        dos_make_dir(path);
        path[i] = separator;
    }
}

uint8_t extract(uint16_t archive_handle) {
    while (read_block(archive_handle)) {
        if (all_zero()) return 0;
        if (!header_checksum_ok(block))
            return fail(exit_bad_archive, "not a ustar archive:", archive);
        uint32_t size;
        if (!octal_field(block + 124, 12, &size))
            return fail(exit_bad_archive, "bad entry in", archive);
        const uint8_t type = block[156];
        if (!make_path()) return fail(exit_bad_archive, "refused entry name in", archive);
        make_parents();
        if (type == '5') {
            if (dos_make_dir(path) != 0 && !is_directory(path))
                return fail(exit_write, "cannot create directory", path);
            size = 0;
        } else if (type == '0' || type == 0) {
            say("  ");
            say(path);
            say("\r\n");
            uint16_t out;
            if (dos_create(path, 0, &out) != 0) return fail(exit_write, "cannot create", path);
            for (uint32_t left = size; left > 0;) {
                if (!read_block(archive_handle)) {
                    dos_close(out);
                    return fail(exit_bad_archive, "truncated:", archive);
                }
                const uint16_t chunk = left < block_size ? static_cast<uint16_t>(left) : block_size;
                uint16_t done;
                if (dos_write(out, block, chunk, &done) != 0 || done != chunk) {
                    dos_close(out);
                    return fail(exit_write, "cannot write", path);
                }
                left -= chunk;
            }
            dos_close(out);
            size = 0;
        }
        // Other entry types (links, devices, extended headers) carry no file to write here.
        for (uint32_t skip = (size + block_size - 1) / block_size; skip > 0; --skip)
            if (!read_block(archive_handle)) return fail(exit_bad_archive, "truncated:", archive);
    }
    return fail(exit_bad_archive, "truncated:", archive);
}

}  // namespace

bool is_ustar_archive(const char* file) {
    const int fd = open(file, O_RDONLY);
    if (fd < 0) return false;
    uint8_t header[block_size];
    const bool whole = read(fd, header, block_size) == block_size;
    close(fd);
    if (!whole) return false;
    const uint8_t magic[] = {'u', 's', 't', 'a', 'r'};
    for (int i = 0; i < 5; ++i)
        if (header[257 + i] != magic[i]) return false;
    return header_checksum_ok(header);
}

uint8_t run_ustar_extractor(const char* tail) {
    char words[128];
    const uint16_t length = length_of(tail);
    copy(words, tail, length < sizeof words ? length : sizeof words - 1);
    if (!parse_command_line(words)) {
        say("usage: xtr -e ARCHIVE -o DESTINATION\r\n");
        return exit_usage;
    }
    uint16_t handle;
    if (dos_open(archive, open_read, &handle) != 0)
        return fail(exit_no_archive, "cannot open", archive);
    if (destination[0] && !is_directory(destination) && dos_make_dir(destination) != 0) {
        dos_close(handle);
        return fail(exit_write, "cannot create", destination);
    }
    const uint8_t code = extract(handle);
    dos_close(handle);
    return code;
}
