#include "app/program_state.h"
#include "install/install.h"
#include "platform/console.h"
#include "platform/dos_services.h"

namespace {

// The record holds 50 names and each name 12 characters; larger counts and length bytes are
// read as those capacities, so no later step can walk past the record.
void bound_script(InstallScript& script) {
    if (archive_count(script) > max_archives) {
        script.archive_count_bytes[0] = max_archives;
        script.archive_count_bytes[1] = 0;
    }
    for (auto& name : script.archive_names) {
        if (name.length > sizeof(name.text)) name.length = sizeof(name.text);
    }
}

[[noreturn]] void stop_without_script() {
    clear_window();
    set_text_color(132);
    set_text_background(0);
    write_line("Where the HELL is install.dat?!");
    set_text_color(7);
    set_text_background(0);
    end_program(0);
}

bool is_placeholder(const ShortString<255>& s, uint16_t at, char which) {
    return at + 1 < s.length && s.text[at] == '%' && s.text[at + 1] == which;
}

// Position of the first placeholder of the given kind at or after `from`, or the length.
uint16_t find_placeholder(const ShortString<255>& s, uint16_t from, char which) {
    for (uint16_t i = from; i + 1 < s.length; ++i) {
        if (is_placeholder(s, i, which)) return i;
    }
    return s.length;
}

bool holds_percent(const ShortString<255>& s, uint16_t from, uint16_t to) {
    for (uint16_t i = from; i < to; ++i) {
        if (s.text[i] == '%') return true;
    }
    return false;
}

}  // namespace

bool extractor_name_usable(const char* name, uint16_t length) {
    if (length + 4 > max_program_path) return false;
    for (uint16_t i = 0; i < length; ++i) {
        const char c = name[i];
        if (c == '/' || c == '\\' || c == ':' || static_cast<uint8_t>(c) < 0x20) return false;
    }
    return true;
}

void load_install_script() {
    RecordFile file;
    // Read-only, so a release on write-protected media installs.
    if (open_record_file_read_only(file, "install.dat", install_script_size) != 0) {
        stop_without_script();
    }
    check_io(read_record(file, &program_state.install_script));
    close_record_file(file);
    bound_script(program_state.install_script);
}

bool parse_command_template() {
    const ShortString<255>& whole = program_state.install_script.command_template;
    ShortString<255>& name = program_state.extractor_name;
    ShortString<255>& before = program_state.args_before_file;
    ShortString<255>& after = program_state.args_after_file;
    name.length = 0;
    before.length = 0;
    after.length = 0;

    uint16_t space = 0;
    while (space < whole.length && whole.text[space] != ' ') ++space;
    ShortString<255> rest;
    if (space < whole.length) {
        short_string_set(name, whole.text, space);
        short_string_set(rest, whole.text + space + 1, whole.length - space - 1);
    } else {
        rest = whole;
    }

    if (!extractor_name_usable(name.text, name.length)) return false;

    const uint16_t end = rest.length;
    const bool ends_with_d = end >= 2 && is_placeholder(rest, end - 2, 'd');
    const uint16_t f = find_placeholder(rest, 0, 'f');

    if (f == end) {
        // No "%f": either no placeholder at all, or A "%d" with no "%" in A.
        if (find_placeholder(rest, 0, 'd') == end) return true;
        return ends_with_d && !holds_percent(rest, 0, end - 2);
    }
    // A "%f" B, then a final "%d" or none anywhere; A holds no "%", B no "%f".
    if (holds_percent(rest, 0, f) || find_placeholder(rest, f + 2, 'f') < end) return false;
    const uint16_t b = f + 2;
    if (ends_with_d) {
        short_string_set(after, rest.text + b, end - 2 - b);
    } else if (find_placeholder(rest, b, 'd') < end) {
        return false;
    }
    short_string_set(before, rest.text, f);
    return true;
}
