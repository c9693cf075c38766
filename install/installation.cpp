#include "app/program_state.h"
#include "app/startup.h"
#include "install/install.h"
#include "machine/machine.h"
#include "platform/console.h"
#include "platform/dos_services.h"
#include "screen/images.h"

namespace {

// Input field of the destination panel, 1-based console coordinates.
constexpr int destination_field_x = 18;
constexpr int destination_field_y = 17;

[[noreturn]] void refuse_command_template() {
    clear_window();
    write_line("The extractor command in install.dat cannot be used.");
    write_line("Nothing was installed.");
    show_cursor();
    end_program(install_failed_exit_code);
}

void record_failure(const ShortString<12>& archive_name, const char* reason) {
    program_state.install_failed = 1;
    program_state.failed_archive = archive_name;
    program_state.failure_reason = reason;
}

}  // namespace

void run_installation() {
    draw_crunched(destination_panel, destination_panel_offset);
    show_cursor();
    goto_xy(destination_field_x, destination_field_y);
    ShortString<255> starting_dir;
    check_io(get_current_dir(starting_dir));
    check_io(read_line(program_state.destination_dir));
    if (change_dir(program_state.destination_dir) != 0) {
        check_io(make_dir(program_state.destination_dir));
    }
    check_io(change_dir(starting_dir));
    hide_cursor();
    set_text_color(7);
    set_text_background(0);

    load_install_script();
    if (!parse_command_template()) refuse_command_template();
    draw_crunched(progress_panel, progress_panel_offset);

    const InstallScript& script = program_state.install_script;
    const int16_t count = archive_count(script);
    bool extracted_all = true;
    for (int16_t k = 0; k < count && extracted_all; ++k) {
        extracted_all = run_extractor(script.archive_names[k]);
    }

    program_state.quit_requested = 1;
    program_state.install_done = extracted_all ? 1 : 0;
    check_io(change_dir(program_state.destination_dir));
}

bool run_extractor(const ShortString<12>& archive_name) {
    ShortString<255> path = program_state.extractor_name;
    short_string_append(path, ".exe", 4);
    ShortString<255> tail = program_state.args_before_file;
    short_string_append(tail, archive_name);
    short_string_append(tail, program_state.args_after_file);
    short_string_append(tail, program_state.destination_dir);
    // DOS passes at most 126 characters; a cut tail would name another destination.
    if (tail.length > max_command_tail) {
        record_failure(archive_name, "The extractor's command line is too long for");
        return false;
    }

    set_window(1, 1, 1, 1);
    set_text_color(3);
    set_text_background(3);
    silence_output("nul");
    swap_interrupt_vectors();
    ChildExit exit;
    const uint16_t started = run_program(path.text, path.length, tail.text, tail.length, &exit);
    swap_interrupt_vectors();
    restore_output();
    set_window(1, 1, 80, 25);
    set_text_color(7);
    set_text_background(0);

    if (started != 0) {
        record_failure(archive_name, "The extractor could not be started for");
        return false;
    }
    // Ended by Ctrl-C or a critical-error abort, the extractor may well have said 0.
    if (exit.how == child_ended_by_ctrl_c) {
        record_failure(archive_name, "Ctrl-Break stopped the extractor on");
        program_state.install_broken_off = 1;
        return false;
    }
    if (exit.how == child_ended_by_critical_error) {
        record_failure(archive_name, "A disk error stopped the extractor on");
        return false;
    }
    if (exit.code != 0) {
        record_failure(archive_name, "The extractor failed on");
        return false;
    }
    return true;
}
