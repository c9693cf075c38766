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
