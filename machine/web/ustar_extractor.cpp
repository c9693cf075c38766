// The web machine's built-in extractor: unpacks an uncompressed ustar archive into a
// destination directory through the machine's own DOS file services, as XTR.EXE does on DOS,
// creating the directories it needs. Names that would leave the destination (absolute, with a
// drive or a ".." part) are refused.
#include <fcntl.h>
#include <unistd.h>

#include "formats/extractor_command.h"
#include "formats/ustar.h"
#include "machine/machine.h"
#include "machine/web/web_machine.h"

namespace {

// These become the child's exit code through run_ustar_extractor and dos_exec; 0 means the whole
// archive was unpacked.
constexpr uint8_t exit_usage = 1;
constexpr uint8_t exit_no_archive = 2;
constexpr uint8_t exit_bad_archive = 3;
constexpr uint8_t exit_write = 4;
constexpr uint16_t block_size = ustar_block_size;
constexpr uint16_t path_capacity = 400;

// One buffer serves headers and file data alike. Whatever is needed from a header must be taken
// before the next read_block overwrites it.
uint8_t block[block_size];
char archive[path_capacity];
char destination[path_capacity];
char path[path_capacity];

uint16_t length_of(const char* z) {
    uint16_t n = 0;
    while (z[n]) ++n;
    return n;
}

// The target needs room for length + 1 bytes.
void copy(char* to, const char* from, uint16_t length) {
    for (uint16_t i = 0; i < length; ++i) to[i] = from[i];
    to[length] = 0;
}

void say(const char* z) {
    uint16_t done;
    dos_write(stdout_handle, z, length_of(z), &done);
}

// Hands the code back so a caller can report and return in one statement. A null subject is left
// out.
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
    char* archive_word;
    char* destination_word;
    if (!split_extractor_command(tail, &archive_word, &destination_word)) return false;
    if (destination_word) {
        // One byte tighter than the archive's limit: at most 398 characters, so the separator
        // make_path may add and the terminating zero still fit in 400.
        if (length_of(destination_word) >= path_capacity - 1) return false;
        copy(destination, destination_word, length_of(destination_word));
    } else {
        destination[0] = 0;
    }
    if (length_of(archive_word) >= path_capacity) return false;
    copy(archive, archive_word, length_of(archive_word));
    return true;
}

bool read_block(uint16_t handle) {
    uint16_t done;
    // A partial block counts as a failure, so an archive cut in the middle of a block is reported
    // as truncated.
    return dos_read(handle, block, block_size, &done) == 0 && done == block_size;
}

// path := destination \ member, with DOS separators.
bool make_path() {
    uint16_t n = 0;
    auto put = [&](char c) {
        if (n >= path_capacity - 1) return false;
        path[n++] = c;
        return true;
    };
    for (uint16_t i = 0; destination[i]; ++i)
        if (!put(destination[i])) return false;
    // Nothing is added after a drive colon, since C: followed by a separator would mean the root
    // instead of the current directory. An empty destination adds nothing either.
    if (n > 0 && path[n - 1] != '\\' && path[n - 1] != '/' && path[n - 1] != ':' && !put('\\'))
        return false;
    return make_ustar_member_path(block, path + n, static_cast<uint16_t>(path_capacity - n));
}

bool is_directory(const char* name) {
    WebName n;
    // The resolver also succeeds for a missing last part, so existence is tested separately.
    // Anything that exists and is no regular file counts as a directory here.
    return dos_files_resolve(name, &n) == 0 && !n.is_device && !web_is_regular_file(n.path) &&
           access(n.path, F_OK) == 0;
}

// Creates every directory on the way to path's last part; existing ones are fine.
void make_parents() {
    // Cuts path at each separator in turn and puts the separator back. For C:\OUT\A\F.TXT it skips
    // the one after the colon, then makes C:\OUT and C:\OUT\A.
    for (uint16_t i = 0; path[i]; ++i) {
        if ((path[i] != '\\' && path[i] != '/') || i == 0 || path[i - 1] == ':') continue;
        const char separator = path[i];
        path[i] = 0;
        // The result is ignored because an existing directory also gives an error; a real failure
        // shows when the entry itself is created.
        dos_make_dir(path);
        path[i] = separator;
    }
}

// Each pass must start on a header block, so every branch has to consume exactly the entry's data
// blocks. The first end block finishes the archive.
uint8_t extract(uint16_t archive_handle) {
    while (read_block(archive_handle)) {
        if (is_ustar_end_block(block)) return 0;
        if (!ustar_checksum_ok(block))
            return fail(exit_bad_archive, "not a ustar archive:", archive);
        uint32_t size;
        if (!read_octal_field(block + ustar_size_field, ustar_size_width, &size))
            return fail(exit_bad_archive, "bad entry in", archive);
        const uint8_t type = block[ustar_type_field];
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
                // Data is padded to whole blocks. With 512-byte blocks, a file of 1300 bytes is
                // written as 512, 512 and 276, though three full blocks are read.
                const uint16_t chunk = left < block_size ? static_cast<uint16_t>(left) : block_size;
                uint16_t done;
                // A full disk comes back from dos_write as code 0 with fewer bytes, so the count
                // has to be compared too.
                if (dos_write(out, block, chunk, &done) != 0 || done != chunk) {
                    dos_close(out);
                    return fail(exit_write, "cannot write", path);
                }
                left -= chunk;
            }
            dos_close(out);
            // The data is already read, so nothing may be skipped below. An entry of another type
            // keeps its size: 700 bytes skip (700 + 511) / 512 = 2 blocks.
            size = 0;
        }
        // Other entry types (links, devices, extended headers) carry no file to write here.
        for (uint32_t skip = (size + block_size - 1) / block_size; skip > 0; --skip)
            if (!read_block(archive_handle)) return fail(exit_bad_archive, "truncated:", archive);
    }
    return fail(exit_bad_archive, "truncated:", archive);
}

}  // namespace

// Takes a path already resolved by dos_files_resolve, not a DOS name. Only the first block is
// judged; a shorter or unreadable file gives false.
bool is_ustar_archive(const char* file) {
    const int fd = open(file, O_RDONLY);
    if (fd < 0) return false;
    uint8_t header[block_size];
    const bool whole = read(fd, header, block_size) == block_size;
    close(fd);
    if (!whole) return false;
    return is_ustar_header(header);
}

uint8_t run_ustar_extractor(const char* tail) {
    char words[128];
    const uint16_t length = length_of(tail);
    // The parser needs a writable copy. A tail longer than 127 characters is cut to fit.
    copy(words, tail, length < sizeof words ? length : sizeof words - 1);
    if (!parse_command_line(words)) {
        say("usage: xtr -e ARCHIVE -o DESTINATION\r\n");
        return exit_usage;
    }
    uint16_t handle;
    if (dos_open(archive, open_read, &handle) != 0)
        return fail(exit_no_archive, "cannot open", archive);
    // Only the last directory of the destination can be made here; its parent must exist already.
    if (destination[0] && !is_directory(destination) && dos_make_dir(destination) != 0) {
        dos_close(handle);
        return fail(exit_write, "cannot create", destination);
    }
    const uint8_t code = extract(handle);
    dos_close(handle);
    return code;
}
