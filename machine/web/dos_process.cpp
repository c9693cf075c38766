// Child programs of the web machine (INT 21h 4B00h, 4Dh). A page runs no programs: the
// release's extractor is stood in for by the built-in ustar extractor, given the command tail
// the extractor would get. An archive it cannot unpack at all fails as a program that could
// not be started does.
#include "machine/machine.h"
#include "machine/web/web_machine.h"

namespace {

constexpr uint16_t invalid_format = 11;

uint16_t last_exit = 0;

// The archive the tail names (the word after -e), or an empty name.
void archive_of(const char* tail, char* out, size_t size) {
    out[0] = 0;
    const char* p = tail;
    bool next_is_archive = false;
    while (*p) {
        while (*p == ' ' || *p == '\t') ++p;
        const char* word = p;
        while (*p && *p != ' ' && *p != '\t') ++p;
        const size_t length = static_cast<size_t>(p - word);
        if (length == 0) break;
        if (next_is_archive) {
            if (length < size) {
                for (size_t i = 0; i < length; ++i) out[i] = word[i];
                out[length] = 0;
            }
            return;
        }
        next_is_archive = length == 2 && word[0] == '-' && (word[1] | 0x20) == 'e';
    }
}

}  // namespace

uint16_t dos_exec(const char* path, const uint8_t* tail) {
    WebName program;
    const uint16_t code = dos_files_resolve(path, &program);
    if (code != 0) return code;
    if (program.is_device) return 5;
    if (!web_is_regular_file(program.path)) return 2;
    char text[128];
    const uint8_t length = tail[0] > 126 ? 126 : tail[0];
    for (uint8_t i = 0; i < length; ++i) text[i] = static_cast<char>(tail[1 + i]);
    text[length] = 0;
    char archive[128];
    archive_of(text, archive, sizeof archive);
    WebName archive_name;
    if (archive[0] != 0 && dos_files_resolve(archive, &archive_name) == 0 &&
        web_is_regular_file(archive_name.path) && !is_ustar_archive(archive_name.path))
        return invalid_format;
    last_exit = run_ustar_extractor(text);
    return 0;
}

uint16_t dos_child_exit_code() {
    return static_cast<uint16_t>(child_ended_normally << 8 | last_exit);
}

bool children_take_dos_paths() {
    return true;
}

bool shell_keeps_its_directory() {
    return false;
}
