/*
 * Draws the four-entry main menu and turns key presses into actions until a quit is requested.
 * run_main_menu reads the keys: digits and Esc act at once, Enter acts on the highlighted entry,
 * and arrow keys move the highlight. The highlight and the quit request live in program_state,
 * which the key handlers change and draw_menu_items and the loop read back.
 */
#include "app/menu.h"

#include "app/program_state.h"
#include "install/install.h"
#include "machine/hardware.h"
#include "music/music.h"
#include "platform/console.h"
#include "screen/crunched.h"
#include "screen/images.h"
#include "viewer/viewer.h"

namespace {

constexpr int items_column = 23;
constexpr int first_item_row = 7;
constexpr uint8_t highlighted_color = 15;
constexpr uint8_t plain_color = 0;

const char* const item_texts[4] = {
    "1. View MVK.NFO File",
    "2. View MVK Release List",
    "3. Full Installation",
    "4. Exit To Operating System",
};

constexpr uint8_t key_enter = 13;
constexpr uint8_t key_esc = 27;

// Every item but 1 opens the release list, so callers pass 1 or 2.
void view_item(int16_t item) {
    view_text_file(item == 1 ? "mvk.nfo" : "mvk-rel.lst");
}

void choose_highlighted() {
    switch (program_state.menu_choice) {
        case 1:
        case 2:
            view_item(program_state.menu_choice);
            break;
        case 3:
            run_installation();
            break;
        case 4:
            program_state.quit_requested = 1;
            break;
        default:
            break;
    }
}

void show_credits() {
    draw_crunched(credits_panel, credits_panel_offset);
    read_key();
    // The menu image goes first, because the items are written onto the same text screen.
    draw_crunched(menu_screen, menu_screen_offset);
    draw_menu_items();
}

void switch_music() {
    if (music_is_playing()) {
        music_stop();
    } else {
        music_hook_timer();
        music_play_module(music_module);
    }
}

void act_on_extended_key(uint8_t scan_code) {
    int16_t& choice = program_state.menu_choice;
    switch (scan_code) {
        case scan_up:
            // The highlight wraps: up from 1 gives 4, down from 4 gives 1. choice is a reference,
            // so the redraw already sees the new value.
            choice = static_cast<int16_t>(choice == 1 ? 4 : choice - 1);
            draw_menu_items();
            break;
        case scan_down:
            choice = static_cast<int16_t>(choice == 4 ? 1 : choice + 1);
            draw_menu_items();
            break;
        case scan_f1:
            show_credits();
            break;
        case scan_f2:
            switch_music();
            break;
        default:
            break;
    }
}

}  // namespace

void draw_menu_items() {
    int16_t choice = program_state.menu_choice;
    if (choice < 1 || choice > 4) return;
    set_text_background(3);
    // -1 equals no colour, so the first item sets one. With choice 2 the colours run 0, 15, 0, 0,
    // and the fourth item needs no call.
    int previous_color = -1;
    for (int item = 1; item <= 4; ++item) {
        uint8_t color = item == choice ? highlighted_color : plain_color;
        if (color != previous_color) set_text_color(color);
        previous_color = color;
        goto_xy(items_column, first_item_row + item - 1);
        write_text(item_texts[item - 1]);
    }
}

void run_main_menu() {
    program_state.quit_requested = 0;
    program_state.menu_choice = 1;
    do {
        uint8_t key = read_key();
        switch (key) {
            case key_enter:
                choose_highlighted();
                break;
            case key_esc:
            case '4':
                program_state.quit_requested = 1;
                break;
            case '1':
            case '2':
                program_state.menu_choice = static_cast<int16_t>(key - '0');
                view_item(program_state.menu_choice);
                draw_menu_items();
                break;
            case '3':
                run_installation();
                break;
            // An extended key arrives as 0 and then its scan code. The second read takes that code
            // even if it is not handled; otherwise it would pass for an ordinary key.
            case 0:
                act_on_extended_key(read_key());
                break;
            default:
                break;
        }
    } while (program_state.quit_requested != 1);
}
