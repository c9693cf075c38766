#include "app/startup.h"

#include "app/menu.h"
#include "app/program_state.h"
#include "app/release_text.h"
#include "formats/install_sum.h"
#include "install/install.h"
#include "machine/machine.h"
#include "music/music.h"
#include "platform/console.h"
#include "platform/dos_services.h"
#include "screen/crunched.h"
#include "screen/images.h"
#include "screen/palette.h"

ProgramState program_state;

void hide_cursor() {
    bios_set_cursor_shape(0xFF, 0xFF);
}
void show_cursor() {
    bios_set_cursor_shape(6, 7);
}

namespace {

void show_title() {
    init_console();
    hide_cursor();
    set_text_background(0);
    clear_window();
    music_hook_timer();
    music_play_module(music_module);
    save_palette();
    // From here on every end leaves the colours as they were, also one between the fades.
    register_exit_action(restore_palette);
    black_palette();
    draw_crunched(title_picture, title_picture_offset);
    fade_in();
    check_io(read_line());
}

void change_over_to_menu() {
    fade_out();
    black_palette();
    set_text_color(15);
    clear_window();
    draw_crunched(menu_screen, menu_screen_offset);
    program_state.menu_choice = 1;
    draw_menu_items();
    fade_in();
}

// A character a POSIX shell takes as itself in a word; letters of code page 437 beyond ASCII
// reach it as UTF-8 letters, which are no shell syntax either.
bool plain_in_shell(uint8_t c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '.' || c == '/' || c == '-' || c == '+' || c == ',' || c == ':' || c == '@' ||
           c == '%' || c >= 0x80;
}

// The destination as one word of a POSIX shell's command line: as it is where it can be,
// else in single quotes; a leading "-" would read as an option of cd.
void write_shell_word(const ShortString<255>& text) {
    bool plain = true;
    for (uint16_t i = 0; i < text.length; ++i)
        plain = plain && plain_in_shell(static_cast<uint8_t>(text.text[i]));
    if (text.text[0] == '-') check_io(write_text("./"));
    if (plain) {
        check_io(write_text(text));
        return;
    }
    check_io(write_text("'"));
    for (uint16_t i = 0; i < text.length; ++i) {
        if (text.text[i] == '\'')
            check_io(write_text("'\\''"));
        else
            check_io(write_text(text.text + i, 1));
    }
    check_io(write_text("'"));
}

}  // namespace

uint8_t say_farewell() {
    show_cursor();
    set_text_color(7);
    set_text_background(0);
    clear_window();
    check_io(write_text("Thank you for using "));
    check_io(write_text(release_product));
    check_io(write_line("!"));
    if (program_state.install_failed) {
        const bool broken_off = program_state.install_broken_off;
        console_to_errors();
        check_io(write_line(broken_off ? "Installation broken off!" : "Installation failed!"));
        if (program_state.failure_reason) {
            check_io(write_text(program_state.failure_reason));
            if (program_state.failed_archive.length != 0) check_io(write_text(" "));
        }
        check_io(write_line(program_state.failed_archive));
        return broken_off ? break_exit_code : install_failed_exit_code;
    }
    if (program_state.install_done) {
        const InstallScript& script = program_state.install_script;
        check_io(write_line("Installation Complete!"));
        check_io(write_text("Type '"));
        // The program ends in the destination, but the shell that started it may stay where it
        // was: the command goes there first.
        const ShortString<255>& destination = program_state.destination_dir;
        if (shell_keeps_its_directory() && destination.length != 0) {
            check_io(write_text("cd "));
            write_shell_word(destination);
            check_io(write_text(" && "));
        }
        // A release for both machines names each machine's own program.
        if (release_start_command[0] != 0)
            check_io(write_text(release_start_command));
        else
            check_io(write_text(script.start_command));
        check_io(write_text("' To Start "));
        check_io(write_text(script.program_name));
        check_io(write_line(" ..."));
    }
    return 0;
}

void run_installer() {
    // Every end leaves the user a cursor, not only the farewell.
    register_exit_action(show_cursor);
    make_crc32_table();
    show_title();
    change_over_to_menu();
    run_main_menu();
    end_program(say_farewell());
}

void run_unattended_installer(const char* destination, uint16_t length, bool quiet) {
    init_console();
    console_to_standard_output(quiet);
    make_crc32_table();
    run_unattended_installation(destination, length);
    end_program(say_farewell());
}
