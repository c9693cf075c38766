#include "app/program_state.h"
#include "formats/install_dat.h"
#include "install/install.h"
#include "platform/console.h"
#include "platform/dos_services.h"

static_assert(max_extractor_path == max_program_path);

namespace {

[[noreturn]] void stop_without_script() {
    clear_window();
    set_text_color(132);
    set_text_background(0);
    write_line("Where the HELL is install.dat?!");
    set_text_color(7);
    set_text_background(0);
    end_program(0);
}

void copy_span(ShortString<255>& into, const ShortString<255>& whole, TextSpan span) {
    short_string_set(into, whole.text + span.start, span.length);
}

}  // namespace

void load_install_script() {
    RecordFile file;
    // Read-only, so a release on write-protected media installs.
    if (open_record_file_read_only(file, "install.dat", install_script_size) != 0) {
        stop_without_script();
    }
    check_io(read_record(file, &program_state.install_script));
    close_record_file(file);
    bound_install_script(program_state.install_script);
}

bool parse_command_template() {
    const ShortString<255>& whole = program_state.install_script.command_template;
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
