#include "app/menu.h"
#include "app/program_state.h"
#include "app/startup.h"
#include "install/install.h"
#include "machine/machine.h"
#include "platform/console.h"
#include "platform/dos_services.h"
#include "screen/crunched.h"
#include "screen/images.h"

namespace {

// Input field of the destination panel, 1-based console coordinates.
constexpr int destination_field_x = 18;
constexpr int destination_field_y = 17;
// The free cells after "Destination Directory:" hold a refusal, white on cyan.
constexpr int refusal_x = 41;
constexpr int refusal_y = 16;
constexpr uint8_t refusal_color = 15;
constexpr uint8_t refusal_background = 3;

bool is_letter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// What the prompt needs to put the panel back: the menu under it, the panel, the message.
void ask_again(const char* refusal) {
    draw_crunched(menu_screen, menu_screen_offset);
    draw_menu_items();
    draw_crunched(destination_panel, destination_panel_offset);
    // The echo goes on in the attribute the menu left.
    const uint8_t echo = text_attribute();
    set_text_color(refusal_color);
    set_text_background(refusal_background);
    goto_xy(refusal_x, refusal_y);
    write_text(refusal);
    set_text_color(static_cast<uint8_t>(echo & 0x0F));
    set_text_background(static_cast<uint8_t>(echo >> 4));
    goto_xy(destination_field_x, destination_field_y);
}

// Reads destinations until one reaches the extractor as the very directory made here.
void read_destination() {
    for (;;) {
        check_io(read_line(program_state.destination_dir));
        const char* refusal = destination_refusal(program_state.destination_dir);
        if (refusal == nullptr) return;
        ask_again(refusal);
    }
}

[[noreturn]] void refuse_release_folder() {
    hide_cursor();
    set_text_color(7);
    set_text_background(0);
    clear_window();
    write_line("The path of this folder is too long to install from, or holds a character");
    write_line("that cannot be used: a backslash, or one that code page 437 lacks.");
    write_line("Nothing was installed. Move the release to another folder and try again.");
    show_cursor();
    end_program(install_failed_exit_code);
}

[[noreturn]] void refuse_command_template() {
    clear_window();
    write_line("The extractor command in install.dat cannot be used.");
    write_line("Nothing was installed.");
    show_cursor();
    end_program(install_failed_exit_code);
}

// Does the tail so far stand inside a double quote, as the child's start-up code splits it?
// There 2n backslashes before a quote give n and the quote acts, 2n + 1 give a literal quote.
bool tail_in_quotes(const ShortString<255>& tail) {
    bool quoted = false;
    uint16_t slashes = 0;
    for (uint16_t i = 0; i < tail.length; ++i) {
        const char c = tail.text[i];
        if (c == '"' && slashes % 2 == 0) quoted = !quoted;
        slashes = c == '\\' ? slashes + 1 : 0;
    }
    return quoted;
}

void append_char(ShortString<255>& tail, char c, uint16_t times = 1) {
    for (uint16_t i = 0; i < times; ++i) short_string_append(tail, &c, 1);
}

// Appends the archive's name or the destination so that a child which splits its tail
// reaches it whole, as one argument or within the one the template puts it in, whatever it
// holds. DOS programs get the command tail as it stands, as DOS has always given it.
bool splits_or_escapes(const char* text, uint16_t length) {
    for (uint16_t i = 0; i < length; ++i) {
        const char c = text[i];
        if (c == ' ' || c == '\t' || c == '"' || c == '\\') return true;
    }
    return false;
}

void append_whole(ShortString<255>& tail, const char* text, uint16_t length) {
    // Plain text goes as it is, so the tail has room as before.
    if (children_take_dos_paths() || !splits_or_escapes(text, length)) {
        short_string_append(tail, text, length);
        return;
    }
    const bool opened = !tail_in_quotes(tail);
    if (opened) append_char(tail, '"');
    uint16_t slashes = 0;
    for (uint16_t i = 0; i < length; ++i) {
        const char c = text[i];
        if (c == '"') append_char(tail, '\\', static_cast<uint16_t>(slashes + 1));
        slashes = c == '\\' ? slashes + 1 : 0;
        append_char(tail, c);
    }
    // Backslashes at the end would escape the closing quote, ours or the template's; a quote
    // closed and opened again after them is the same wherever the text stands.
    append_char(tail, '\\', slashes);
    if (opened) {
        append_char(tail, '"');
    } else if (slashes > 0) {
        append_char(tail, '"', 2);
    }
}

// The host takes a name typed in another case than an existing folder for that folder, but
// its extractor would not: it gets the folder's own name.
void spell_destination_as_stored() {
    ShortString<255>& destination = program_state.destination_dir;
    char typed[256], stored[256];
    short_string_to_z(destination, typed, sizeof typed);
    if (dos_name_as_stored(typed, stored, sizeof stored) == 0)
        short_string_set(destination, stored);
}

void record_failure(const ShortString<12>& archive_name, const char* reason) {
    program_state.install_failed = 1;
    program_state.failed_archive = archive_name;
    program_state.failure_reason = reason;
}

// A reason of two parts, for the farewell: the first, a blank, the second.
char joined_reason[128];
const char* join_reason(const char* first, const char* second) {
    const char* const parts[] = {first, " ", second};
    uint16_t n = 0;
    for (const char* part : parts) {
        for (uint16_t i = 0; part[i] != 0 && n + 1u < sizeof joined_reason; ++i)
            joined_reason[n++] = part[i];
    }
    joined_reason[n] = 0;
    return joined_reason;
}

// The run ends before any archive, for the farewell to say why.
void fail_before_archives(const char* reason) {
    program_state.install_failed = 1;
    program_state.failed_archive.length = 0;
    program_state.failure_reason = reason;
}

// Why the extractor did not start, so that the user knows what to mend.
const char* start_failure(uint16_t code) {
    switch (code) {
        case dos_file_not_found:
        case dos_path_not_found:
            return "The extractor program was not found for";
        case dos_access_denied:
            return "Access to the extractor program was denied for";
        case dos_not_enough_memory:
            return "Not enough memory to start the extractor for";
        default:
            return "The extractor could not be started for";
    }
}

const char* make_dir_failure(uint16_t code) {
    if (code == dos_path_not_found)
        return "The destination cannot be made: a folder on its way is missing.";
    if (code == dos_access_denied)
        return "The destination cannot be made: access denied, or a file has its name.";
    return "The destination cannot be made.";
}

// Everything up to the first archive: false, with the failure set, when the run cannot go on.
bool prepare_unattended(const char* destination, uint16_t length) {
    if (length > 255) {
        fail_before_archives("The destination is longer than 255 characters.");
        return false;
    }
    short_string_set(program_state.destination_dir, destination, length);
    const char* refusal = destination_refusal(program_state.destination_dir);
    if (refusal != nullptr) {
        fail_before_archives(join_reason("The destination cannot be used:", refusal));
        return false;
    }
    ShortString<255> starting_dir;
    const uint16_t here = get_current_dir(starting_dir);
    if (here != 0) {
        fail_before_archives(here == dos_path_does_not_fit
                                 ? "The path of this folder is too long to install from, or "
                                   "holds a backslash or a character that code page 437 "
                                   "lacks."
                                 : "The current folder cannot be read.");
        return false;
    }
    // The script first: what it refuses leaves nothing made.
    bool opened;
    const uint16_t read = read_install_script(&opened);
    if (!opened) {
        fail_before_archives("Where the HELL is install.dat?!");
        return false;
    }
    if (read != 0) {
        fail_before_archives("install.dat cannot be read whole.");
        return false;
    }
    if (!parse_command_template() || !archive_names_usable()) {
        fail_before_archives("The extractor command in install.dat cannot be used.");
        return false;
    }
    if (!check_release(program_state.destination_dir, false)) return false;
    if (change_dir(program_state.destination_dir) != 0) {
        const uint16_t made = make_dir(program_state.destination_dir);
        if (made != 0) {
            fail_before_archives(make_dir_failure(made));
            return false;
        }
    }
    spell_destination_as_stored();
    check_io(change_dir(starting_dir));
    return true;
}

// A break taken between archives: SIGINT, SIGTERM or SIGHUP without a screen.
bool take_pending_break(const ShortString<12>& archive_name) {
    if (!break_pending()) return false;
    clear_break();
    program_state.install_broken_off = 1;
    if (!program_state.install_failed)
        record_failure(archive_name, "The installation was broken off before");
    return true;
}

}  // namespace

const char* destination_refusal(const ShortString<255>& destination) {
    const char* const split = "No blank or quote!";
    const char* const quote = "No double quote!";
    const char* const dos_form = "Use / not C: or \\";
    const bool dos_paths = children_take_dos_paths();
    for (uint16_t i = 0; i < destination.length; ++i) {
        const char c = destination.text[i];
        // A control character (a CR above all) would end or change the tail. A DOS
        // extractor's start-up code splits the tail at blanks and quotes; the host hands the
        // destination on whole, blanks and all, and refuses only the quote, which no DOS
        // name may hold either.
        if (c == '"' || static_cast<uint8_t>(c) < 0x20 || c == 0x7F)
            return dos_paths ? split : quote;
        if (dos_paths && c == ' ') return split;
        if (!dos_paths && c == '\\') return dos_form;
    }
    if (!dos_paths && destination.length >= 2 && destination.text[1] == ':' &&
        is_letter(destination.text[0]))
        return dos_form;
    return nullptr;
}

void run_installation() {
    draw_crunched(destination_panel, destination_panel_offset);
    show_cursor();
    goto_xy(destination_field_x, destination_field_y);
    ShortString<255> starting_dir;
    const uint16_t here = get_current_dir(starting_dir);
    if (here == dos_path_does_not_fit) refuse_release_folder();
    check_io(here);
    read_destination();
    // Damaged archives or too little space are found before anything is made.
    if (!check_release(program_state.destination_dir, true)) {
        program_state.quit_requested = 1;
        return;
    }
    if (change_dir(program_state.destination_dir) != 0) {
        check_io(make_dir(program_state.destination_dir));
    }
    spell_destination_as_stored();
    check_io(change_dir(starting_dir));
    hide_cursor();
    set_text_color(7);
    set_text_background(0);

    load_install_script();
    if (!parse_command_template() || !archive_names_usable()) refuse_command_template();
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
    append_whole(tail, archive_name.text, archive_name.length);
    short_string_append(tail, program_state.args_after_file);
    const ShortString<255>& destination = program_state.destination_dir;
    append_whole(tail, destination.text, destination.length);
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
        record_failure(archive_name, start_failure(started));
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

void run_unattended_installation(const char* destination, uint16_t length) {
    program_state.quit_requested = 1;
    if (!prepare_unattended(destination, length)) return;
    const InstallScript& script = program_state.install_script;
    const int16_t count = archive_count(script);
    for (int16_t k = 0; k < count; ++k) {
        const ShortString<12>& name = script.archive_names[k];
        if (take_pending_break(name)) return;
        check_io(write_text("Installing "));
        check_io(write_text(name));
        check_io(write_text(" ... "));
        const bool extracted = run_extractor(name);
        // A signal that ended the extractor makes it a break, whatever the extractor said.
        if (break_pending() && !extracted) {
            clear_break();
            if (!program_state.install_broken_off)
                record_failure(name, "The installation was broken off on");
            program_state.install_broken_off = 1;
        }
        if (!extracted) {
            check_io(write_line(program_state.install_broken_off ? "broken off" : "failed"));
            return;
        }
        check_io(write_line("done"));
    }
    program_state.install_done = 1;
}
