/*
 * Brings install.dat into program_state.install_script and prepares the installation from it.
 * read_install_script reads and bounds the record, and load_install_script wraps it for callers
 * that want the program ended on failure. The archive name check and the template split work on
 * that shared record, so one of the two must have succeeded first.
 */
#include "app/program_state.h"
#include "formats/install_dat.h"
#include "install/install.h"
#include "platform/console.h"
#include "platform/dos_services.h"

// Ties the limit the shared name rules use to the platform's own: changing one alone stops the
// build.
static_assert(max_extractor_path == max_program_path);

namespace {

[[noreturn]] void stop_without_script() {
    clear_window();
    set_text_color(132);
    set_text_background(0);
    write_line("Where the HELL is install.dat?!");
    set_text_color(7);
    set_text_background(0);
    // Nothing was installed: a calling script must not read this as success.
    end_program(install_failed_exit_code);
}

void copy_span(ShortString<255>& into, const ShortString<255>& whole, TextSpan span) {
    short_string_set(into, whole.text + span.start, span.length);
}

}  // namespace

uint16_t read_install_script(bool* opened) {
    RecordFile file;
    // Read-only, so a release on write-protected media installs.
    const uint16_t code = open_record_file_read_only(file, "install.dat", install_script_size);
    *opened = code == 0;
    if (code != 0) return code;
    const uint16_t read = read_record(file, &program_state.install_script);
    close_record_file(file);
    // Only a complete record is bounded; after any other code its count and length bytes must not
    // be relied on.
    if (read == 0) bound_install_script(program_state.install_script);
    return read;
}

void load_install_script() {
    bool opened;
    const uint16_t code = read_install_script(&opened);
    // A failed open gets its own message and exit code, so check_io is left with the code of the
    // read.
    if (!opened) stop_without_script();
    check_io(code);
}

bool archive_names_usable() {
    const InstallScript& script = program_state.install_script;
    const int16_t count = archive_count(script);
    // The count is signed: zero or a negative one skips the loop and the answer is true. The index
    // stays inside the array because the read has cut the count to 50.
    for (int16_t k = 0; k < count; ++k) {
        const ShortString<12>& name = script.archive_names[k];
        if (archive_name_fault(name.text, name.length) == ArchiveNameFault::holds_control)
            return false;
    }
    return true;
}

bool parse_command_template() {
    const ShortString<255>& whole = program_state.install_script.command_template;
    // Cleared before the split, so a refused template cannot leave parts of an earlier one behind.
    program_state.extractor_name.length = 0;
    program_state.args_before_file.length = 0;
    program_state.args_after_file.length = 0;
    const CommandTemplate split = split_command_template(whole.text, whole.length);
    if (!template_runs(split)) return false;
    copy_span(program_state.extractor_name, whole, split.program);
    copy_span(program_state.args_before_file, whole, split.before_file);
    copy_span(program_state.args_after_file, whole, split.after_file);
    return true;
}
