// The whole program from start-up to the farewell, on a fresh headless machine per run.
#include "app/startup.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/program_state.h"
#include "machine/host/headless.h"

namespace {

using headless::key_enter;
using headless::key_esc;

// Fills s with spaces to the 80 columns of a text row, so a match with row_text also shows that
// nothing follows the text. s may hold 80 characters at most: beyond that the unsigned subtraction
// wraps to a huge count and the string constructor throws.
std::string padded(const std::string& s) {
    return s + std::string(80 - s.size(), ' ');
}

// E1h is the sharp s of code page 437, compared here as the raw byte in video memory.
const std::string thank_you = "Thank you for using QUORBELIX v1.0\xE1!";

// The keys are the whole script for the run: a program still asking for input after the last of
// them comes back as starved.
headless::Result run(void (*program)(), std::vector<uint16_t> keys) {
    headless::Options options;
    options.keys = std::move(keys);
    return headless::run(program, options);
}

// Enter ends the wait at the title and Esc leaves the menu, so no item is ever chosen.
TEST(Startup, EnterAtTheTitleEscInTheMenuEndsWithTheFarewell) {
    auto r = run(run_installer, {key_enter, key_esc});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_FALSE(r.starved);
    EXPECT_TRUE(r.cursor_visible);
    EXPECT_EQ(r.cursor_start, 6);
    EXPECT_EQ(r.cursor_end, 7);
    EXPECT_EQ(r.row_text(0), padded(thank_you));
    // Rows 1 to 24 must be blank, so a leftover of the menu, whose items stand on rows 6 to 9,
    // fails here.
    for (int row = 1; row < 25; ++row) EXPECT_EQ(r.row_text(row), padded("")) << row;
    for (int column = 0; column < 80; ++column) EXPECT_EQ(r.attr(column, 0), 0x07);
    EXPECT_EQ(r.cursor_row, 1);
    EXPECT_EQ(r.cursor_column, 0);
}

// No Enter is scripted, so the line read at the title never completes and the run has to end
// starved.
TEST(Startup, TypingAtTheTitleEchoesTopLeftWithTheCursorHidden) {
    std::vector<uint16_t> keys;
    headless::add_text(keys, "hi");
    auto r = run(run_installer, keys);
    EXPECT_TRUE(r.starved);
    EXPECT_FALSE(r.cursor_visible);
    EXPECT_EQ(r.ch(0, 0), 'h');
    EXPECT_EQ(r.ch(1, 0), 'i');
    // The mask keeps the background half of the attribute; the foreground colour of the echo is
    // left open.
    EXPECT_EQ(r.attr(0, 0) & 0xF0, 0x00);  // on black
}

// The text before Enter belongs to the title's line read; if it reached the menu as keys, it still
// must not move the highlight.
TEST(Startup, TheMenuComesUpWithItemOneHighlighted) {
    std::vector<uint16_t> keys;
    headless::add_text(keys, "typed, then dropped");
    keys.push_back(key_enter);
    auto r = run(run_installer, keys);
    EXPECT_TRUE(r.starved);
    EXPECT_FALSE(r.cursor_visible);
    const char* items[] = {"1. View MVK.NFO File", "2. View MVK Release List",
                           "3. Full Installation", "4. Exit To Operating System"};
    for (int i = 0; i < 4; ++i) {
        std::string text = items[i];
        EXPECT_EQ(r.row_text(6 + i).substr(22, text.size()), text);
        // 3Fh is white on cyan, the highlight; 30h is black on cyan.
        EXPECT_EQ(r.attr(22, 6 + i), i == 0 ? 0x3F : 0x30);
    }
}

void fill(ShortString<255>& s, const char* text) {
    short_string_set(s, text);
}

// No installation runs here: each program sets the outcome in program_state first, and start-up
// must leave those fields alone for the farewell to report them.
TEST(Startup, FarewellAfterAnInstallation) {
    struct Case {
        const char* what;
        void (*program)();
        int exit_code;
        std::vector<std::string> rows;  // rows 1 on
    } cases[] = {
        {"finished, empty fields",
         [] {
             program_state.install_done = 1;
             run_installer();
         },
         0,
         {"Installation Complete!", "Type './quorbx' To Start  ...", ""}},
        // The hosted build names its own program (install.dat's is the DOS one), in the
        // destination, since the shell that started it stays where it was.
        {"finished, into a destination",
         [] {
             // The space in "my dir" is why the expected cd argument is quoted, and QUORBX is
             // expected in lower case.
             program_state.install_done = 1;
             fill(program_state.install_script.start_command, "QUORBX");
             fill(program_state.install_script.program_name, "The Demo");
             short_string_set(program_state.destination_dir, "my dir");
             run_installer();
         },
         0,
         {"Installation Complete!", "Type 'cd 'my dir' && ./quorbx' To Start The Demo ...", ""}},
        {"failed at an archive",
         [] {
             // The start command is set although the expected rows show no hint to start anything:
             // a failure must suppress it.
             program_state.install_failed = 1;
             short_string_set(program_state.failed_archive, "PART2.TAR");
             fill(program_state.install_script.start_command, "go");
             run_installer();
         },
         1,
         {"Installation failed!", "PART2.TAR", ""}},
        {"broken off at an archive",
         [] {
             // Both flags are set, and the broken-off one decides the heading and exit code 255
             // instead of 1. The reason and the archive are joined by one space.
             program_state.install_failed = 1;
             program_state.install_broken_off = 1;
             program_state.failure_reason = "Ctrl-Break stopped the extractor on";
             short_string_set(program_state.failed_archive, "PART1.TAR");
             run_installer();
         },
         255,
         {"Installation broken off!", "Ctrl-Break stopped the extractor on PART1.TAR", ""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto r = run(c.program, {key_enter, key_esc});
        EXPECT_EQ(r.exit_code, c.exit_code);
        EXPECT_EQ(r.row_text(0), padded(thank_you));
        for (size_t i = 0; i < c.rows.size(); ++i)
            EXPECT_EQ(r.row_text(1 + i), padded(c.rows[i])) << "row " << 1 + i;
        // The last expected row is the empty row 3, where the cursor must stand.
        EXPECT_EQ(r.cursor_row, 3);
        EXPECT_EQ(r.cursor_start, 6);
    }
}

}  // namespace
