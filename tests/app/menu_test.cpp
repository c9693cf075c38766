// The main menu loop over the real viewer, installation run and music player: each case
// runs the menu from its first drawing in a fresh child and looks at where it ended.
#include "app/menu.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/program_state.h"
#include "machine/host/headless.h"
#include "machine/machine.h"
#include "music/music.h"
#include "platform/console.h"
#include "platform/dos_services.h"
#include "screen/crunched.h"
#include "screen/images.h"
#include "tests/support/temp_folder.h"

namespace fs = std::filesystem;

namespace {

using namespace headless;

constexpr uint16_t key_home = keystroke_home;
constexpr uint16_t key_f3 = keystroke_f3;
// Keystrokes without a character whose scan codes are the menu's own codes.
constexpr uint16_t scan_34h = 0x3400;  // reads as "4"
constexpr uint16_t scan_1bh = 0x1B00;  // reads as Esc
constexpr uint16_t scan_1ch = 0x1C00;

uint16_t k(char c) {
    return key_for(c);
}

void say(const char* text) {
    uint16_t done;
    dos_write(stdout_handle, text, text_length(text), &done);
}

// The menu as start-up leaves it, with markers the menu's own drawing would cover: on
// item 1's first cell (draw_menu_items) and in a corner (the menu screen).
void menu_program() {
    init_console();
    music_hook_timer();
    music_play_module(music_module);
    draw_crunched(menu_screen, menu_screen_offset);
    program_state.menu_choice = 1;
    draw_menu_items();
    video_write_cell((6 * 80 + 22) * 2, 'Z', 0x4E);
    video_write_cell(0, 'Z', 0x4E);
    run_main_menu();
    say(music_is_playing() ? "returned, playing" : "returned, silent");
    end_program(0);
}

// Which item shows highlighted (3Fh at column 22 of rows 6 to 9), 0 for none or several.
int highlighted(const Result& r) {
    int found = 0;
    for (int item = 1; item <= 4; ++item) {
        if (r.attr(22 + 1, 5 + item) != 0x3F) continue;
        if (found != 0) return 0;
        found = item;
    }
    return found;
}

bool items_redrawn(const Result& r) {
    return r.ch(22, 6) != 'Z';
}
bool screen_redrawn(const Result& r) {
    return r.ch(0, 0) != 'Z';
}

struct Run {
    Result result;
    std::string dir;
};

// Runs the menu in a fresh directory holding the given files.
Run run_menu(const std::vector<uint16_t>& keys, const std::vector<std::string>& files = {},
             bool card = true) {
    TempFolder dir("mvk-menu");
    for (const std::string& name : files)
        dir.write(name, "first line of " + name + "\r\nsecond line\r\n");
    Options options;
    options.keys = keys;
    options.directory = dir.string();
    options.card_present = card;
    return Run{headless::run(menu_program, options), dir.string()};
}

const std::vector<std::string> both_files = {"mvk.nfo", "mvk-rel.lst"};

// Key sequences that stay in the menu: the highlight and whether the items were drawn again.
TEST(MainMenu, MovesTheHighlight) {
    struct Case {
        std::vector<uint16_t> keys;
        int highlight;
        bool redrawn;
    } cases[] = {
        {{key_down}, 2, true},
        {{key_down, key_down, key_down}, 4, true},
        {{key_up}, 4, true},                                  // wraps from 1 to 4
        {{key_down, key_down, key_down, key_down}, 1, true},  // and from 4 to 1
        {{key_up, key_up}, 3, true},
        {{key_up, key_down}, 1, true},
        {{k('x'), k('5'), k('0'), k(' '), k('\t')}, 1, false},  // other keys: nothing
        {{key_page_down, key_page_up, key_home, key_f3, scan_1ch}, 1, false},
        {{key_f2}, 1, false},
        {{key_f2, key_f2}, 1, false},
        {{key_down, key_f3}, 2, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(&c - cases);
        Result r = run_menu(c.keys).result;
        EXPECT_TRUE(r.starved);
        EXPECT_EQ(highlighted(r), c.highlight);
        EXPECT_EQ(items_redrawn(r), c.redrawn);
        EXPECT_FALSE(screen_redrawn(r));
        EXPECT_EQ(r.stdout_bytes, "");
    }
}

// Key sequences that leave the menu, and what the music does meanwhile.
TEST(MainMenu, Leaves) {
    struct Case {
        std::vector<uint16_t> keys;
        bool card;
        const char* said;
        bool redrawn;
    } cases[] = {
        {{key_esc}, true, "returned, playing", false},
        {{k('4')}, true, "returned, playing", false},
        {{key_up, key_enter}, true, "returned, playing", true},
        {{key_f2, key_esc}, true, "returned, silent", false},
        {{key_f2, key_f2, key_esc}, true, "returned, playing", false},
        {{key_f2, key_f2, key_f2, key_esc}, true, "returned, silent", false},
        {{key_f2, key_esc}, false, "returned, silent", false},
        {{key_f2, key_f2, key_esc}, false, "returned, silent", false},
        // The key that ends the credits is not acted on, but an extended key's scan code
        // comes to the loop as a new key.
        {{key_f1, k('4'), key_esc}, true, "returned, playing", true},
        {{key_f1, scan_34h}, true, "returned, playing", true},
        {{key_f1, scan_1bh}, true, "returned, playing", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(&c - cases);
        Result r = run_menu(c.keys, {}, c.card).result;
        EXPECT_FALSE(r.starved);
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_EQ(r.stdout_bytes, c.said);
        EXPECT_EQ(items_redrawn(r), c.redrawn);
    }
}

TEST(MainMenu, CreditsPanelComesAndGoes) {
    // Shown over the menu until the next key.
    Result r = run_menu({key_down, key_f1}).result;
    EXPECT_TRUE(r.starved);
    EXPECT_EQ(r.ch(0, 0), 'Z');  // the panel covers only the middle
    EXPECT_NE(r.row_text(10).substr(14, 47), std::string(47, ' '));

    // Any key brings back the whole menu screen with the highlight where it was; Up's
    // scan code then reads as "H", which does nothing.
    for (uint16_t key : {k('a'), k('4'), key_up, key_enter}) {
        SCOPED_TRACE(key);
        r = run_menu({key_down, key_f1, key}).result;
        EXPECT_TRUE(r.starved);
        EXPECT_TRUE(screen_redrawn(r));
        EXPECT_TRUE(items_redrawn(r));
        EXPECT_EQ(highlighted(r), 2);
    }
}

// Items 1 and 2 open the viewer on their file: a missing file stops the program with code 2,
// a present one is shown on the page.
TEST(MainMenu, ItemsOneAndTwoOpenTheViewer) {
    struct Case {
        std::vector<uint16_t> keys;
        std::vector<std::string> files;
        int exit_code;  // -1: still in the viewer
        const char* first_row;
    } cases[] = {
        {{k('1')}, {}, 2, nullptr},
        {{k('1')}, {"mvk-rel.lst"}, 2, nullptr},
        {{k('2')}, {"mvk.nfo"}, 2, nullptr},
        {{k('1')}, both_files, -1, "first line of mvk.nfo"},
        {{k('2')}, both_files, -1, "first line of mvk-rel.lst"},
        {{key_enter}, both_files, -1, "first line of mvk.nfo"},
        {{key_down, key_enter}, both_files, -1, "first line of mvk-rel.lst"},
        {{key_down, key_down, key_down, k('1')}, both_files, -1, "first line of mvk.nfo"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(&c - cases);
        Result r = run_menu(c.keys, c.files).result;
        if (c.exit_code >= 0) {
            EXPECT_EQ(r.exit_code, c.exit_code);
            EXPECT_NE(r.stdout_bytes.find("Runtime error 002"), std::string::npos);
        } else {
            EXPECT_TRUE(r.starved);
            std::string row = r.row_text(1);
            EXPECT_EQ(row.substr(0, strlen(c.first_row)), c.first_row);
        }
    }
}

// After the viewer the menu is back, highlighting the item that was chosen by its digit, or
// the one Enter was pressed on.
TEST(MainMenu, ComesBackFromTheViewer) {
    struct Case {
        std::vector<uint16_t> keys;
        int highlight;
    } cases[] = {
        {{k('2'), key_esc}, 2},
        {{k('1'), key_esc}, 1},
        {{key_down, key_down, k('1'), key_esc}, 1},
        {{key_down, key_enter, key_esc}, 2},
        {{k('2'), key_esc, key_down}, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(&c - cases);
        Result r = run_menu(c.keys, both_files).result;
        EXPECT_TRUE(r.starved);
        EXPECT_EQ(highlighted(r), c.highlight);
        EXPECT_TRUE(screen_redrawn(r));
        EXPECT_TRUE(items_redrawn(r));
    }
}

// Key 3 and Enter on item 3 start the installation: its destination field echoes in the
// attribute the menu left, white on cyan only when item 4 was highlighted.
TEST(MainMenu, ItemThreeStartsTheInstallation) {
    struct Case {
        std::vector<uint16_t> keys;
        uint8_t echo_attribute;
    } cases[] = {
        {{k('3')}, 0x30},
        {{key_up, k('3')}, 0x3F},
        {{key_down, k('3')}, 0x30},
        {{key_down, key_down, key_enter}, 0x30},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(&c - cases);
        std::vector<uint16_t> keys = c.keys;
        keys.push_back(k('x'));
        Result r = run_menu(keys).result;
        EXPECT_TRUE(r.starved);
        EXPECT_TRUE(r.cursor_visible);
        EXPECT_EQ(r.ch(17, 16), 'x');
        EXPECT_EQ(r.attr(17, 16), c.echo_attribute);
    }
    // Without install.dat the run ends the program with its message.
    Result r = run_menu({k('3'), key_enter}).result;
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.stdout_bytes, "");
    EXPECT_EQ(r.row_text(0).substr(0, 31), "Where the HELL is install.dat?!");
}

}  // namespace
