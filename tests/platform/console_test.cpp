// Console services on the headless machine, in this process.
#include "platform/console.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "machine/host/headless.h"
#include "machine/host/host_machine.h"
#include "machine/machine.h"

namespace {

using headless::key_for;

// A fresh machine and a console over it: whole-screen window, attribute 07h, cursor at 1,1.
void fresh_console(const std::vector<uint16_t>& keys = {}) {
    // The keys are queued by the reset, so they are given before it. The window and colours are
    // set after init_console, which would otherwise take its attribute from the screen.
    headless::Options options;
    options.keys = keys;
    headless::reset(options);
    init_console();
    set_window(1, 1, 80, 25);
    set_text_color(7);
    set_text_background(0);
}

void write(const std::string& s) {
    // The length is passed in 16 bits, so a test string must stay below 65536 characters.
    write_text(s.data(), static_cast<uint16_t>(s.size()));
}

TEST(Console, InitTakesTheAttributeUnderTheCursorAndTheWholeScreen) {
    headless::reset({});
    // The reset leaves the cursor on the top-left cell, and offset 0 is that cell. 1Eh is unlike
    // the usual 07h, so the check shows that the attribute was really read from the screen.
    video_write_cell(0, 'q', 0x1E);
    init_console();
    EXPECT_EQ(text_attribute(), 0x1E);
    EXPECT_EQ(bios_get_video_mode(), 3);
    clear_window();
    auto r = headless::snapshot();
    EXPECT_EQ(r.ch(0, 0), ' ');
    // The far corner proves that the window covers the whole screen and that clearing uses the
    // attribute taken over.
    EXPECT_EQ(r.attr(79, 24), 0x1E);
}

TEST(Console, InitReplacesAGraphicsModeWithMode3) {
    headless::reset({});
    bios_set_video_mode(0x13);
    init_console();
    EXPECT_EQ(bios_get_video_mode(), 3);
    EXPECT_EQ(text_attribute(), 0x07);
}

TEST(Console, ColourBits) {
    // Attribute bits 0 to 3 are the text colour, 4 to 6 the background and 7 blink. Setting the
    // colour replaces the low nibble and blink; setting the background replaces only its three
    // bits. So 5 and then 9Eh give 50h + 0Eh + 80h = DEh. Rows that set no colour start from the 7
    // of fresh_console: background 0Bh is cut to 3, which makes 37h.
    enum Call { color, background };
    struct Case {
        std::vector<std::pair<Call, uint8_t>> calls;
        uint8_t attribute;
    } cases[] = {
        {{{color, 15}}, 0x0F},
        {{{color, 0x84}}, 0x84},  // blinking red
        {{{color, 132}, {background, 0}}, 0x84},
        {{{color, 0x84}, {color, 4}}, 0x04},  // a value below 16 clears blink
        {{{color, 0x1F}}, 0x8F},              // any high bit: low nibble plus blink
        {{{color, 0x20}}, 0x80},
        {{{background, 3}, {color, 15}}, 0x3F},
        {{{background, 3}, {color, 0}}, 0x30},
        {{{background, 0x0B}}, 0x37},              // only three bits of background
        {{{color, 0x84}, {background, 1}}, 0x94},  // background keeps blink
        {{{background, 5}, {color, 0x9E}}, 0xDE},  // colour keeps background
    };
    for (const Case& c : cases) {
        fresh_console();
        for (auto [call, value] : c.calls) {
            if (call == color)
                set_text_color(value);
            else
                set_text_background(value);
        }
        EXPECT_EQ(text_attribute(), c.attribute) << "case " << (&c - cases);
        // The attribute must also reach the screen with the next character, not only be reported.
        write("A");
        EXPECT_EQ(headless::snapshot().attr(0, 0), c.attribute) << "case " << (&c - cases);
    }
}

TEST(Console, WindowAndCursorLimits) {
    fresh_console();
    // Eleven columns by four rows. Positions are counted from 1 inside the window, and setting it
    // moves the cursor to its first cell.
    set_window(10, 5, 20, 8);
    EXPECT_EQ(where_x(), 1);
    EXPECT_EQ(where_y(), 1);
    goto_xy(3, 2);
    // Bad windows are ignored, and so is a position outside the window.
    const int bad[][4] = {{0, 1, 80, 25}, {1, 0, 80, 25}, {1, 1, 81, 25},
                          {1, 1, 80, 26}, {5, 1, 4, 25},  {1, 6, 80, 5}};
    // The bad ones have a zero corner, an edge past 80 or 25, or a left or top edge beyond the
    // opposite one. A refused call must leave the cursor alone too, which is why it was first
    // moved to 3,2.
    for (auto& w : bad) set_window(w[0], w[1], w[2], w[3]);
    // 12 is one past the window's width and 5 one past its height.
    const int outside[][2] = {{0, 1}, {1, 0}, {12, 1}, {1, 5}, {-1, -1}};
    for (auto& p : outside) goto_xy(p[0], p[1]);
    EXPECT_EQ(where_x(), 3);
    EXPECT_EQ(where_y(), 2);
    auto r = headless::snapshot();
    // The snapshot counts from 0 on the whole screen: 10 + 3 - 1 is column 12, here 11, and 5 + 2
    // - 1 is row 6, here 5.
    EXPECT_EQ(r.cursor_column, 11);
    EXPECT_EQ(r.cursor_row, 5);

    goto_xy(11, 4);  // the window's bottom-right cell
    EXPECT_EQ(where_x(), 11);
    EXPECT_EQ(where_y(), 4);

    set_text_background(1);
    clear_window();
    r = headless::snapshot();
    for (int row = 0; row < 25; ++row) {
        for (int column = 0; column < 80; ++column) {
            // The same window counted from 0. Background 1 with colour 7 gives 17h inside, and
            // every cell outside keeps 07h.
            bool inside = column >= 9 && column <= 19 && row >= 4 && row <= 7;
            ASSERT_EQ(r.attr(column, row), inside ? 0x17 : 0x07) << column << "," << row;
        }
    }
    // Clearing also brings the cursor back from the bottom-right cell to the window's first.
    EXPECT_EQ(r.cursor_column, 9);
    EXPECT_EQ(r.cursor_row, 4);

    set_window(80, 25, 80, 25);  // one cell is a window
    EXPECT_EQ(headless::snapshot().cursor_column, 79);
}

// A cleared 5 x 3 window at columns 11-15, rows 3-5, inside a screen of dots.
headless::Result write_in_small_window(const std::string& text, uint32_t* bells = nullptr) {
    fresh_console();
    // Only the difference is used, so bells from before don't matter.
    uint32_t before = host_beep_count();
    // A cell is two bytes, character and attribute. The dots are written straight to video memory,
    // past the console, so any stray write outside the window replaces one.
    for (uint16_t offset = 0; offset < video_memory_size; offset += 2)
        video_write_cell(offset, '.', 0x07);
    set_window(11, 3, 15, 5);
    set_text_background(1);
    clear_window();
    write(text);
    if (bells) *bells = host_beep_count() - before;
    return headless::snapshot();
}

std::string window_rows(const headless::Result& r) {
    std::string s;
    // The bars keep the trailing blanks of each row visible in a failure message.
    for (int row = 2; row <= 4; ++row) s += r.row_text(row).substr(10, 5) + "|";
    return s;
}

TEST(Console, WrappingScrollingAndControlCodes) {
    // The wrap happens right after the last column: fifteen letters fill all fifteen cells, so the
    // window scrolls at once and the cursor waits on an empty third row. In "a\n\nb\nc" each LF
    // keeps the column, so b lands in column 2 of the third row, scrolls up with the next LF, and
    // c follows in column 3. The BEL literal is split because b is a hex digit and would join the
    // escape.
    struct Case {
        const char* what;
        std::string text;
        std::string rows;
        int x, y;
    } cases[] = {
        {"plain", "abc", "abc  |     |     |", 4, 1},
        {"wraps past the last column at once", "abcde", "abcde|     |     |", 1, 2},
        {"fills the window, scrolls at the last cell", "abcdefghijklmno", "fghij|klmno|     |", 1,
         3},
        {"scrolled text goes on", "abcdefghijklmnopq", "fghij|klmno|pq   |", 3, 3},
        {"CR to the first column", "abc\rX", "Xbc  |     |     |", 2, 1},
        {"LF keeps the column", "ab\nc", "ab   |  c  |     |", 4, 2},
        {"CR LF", "ab\r\ncd", "ab   |cd   |     |", 3, 2},
        {"LF at the bottom scrolls", "a\n\nb\nc", "     | b   |  c  |", 4, 3},
        {"BS moves left", "abc\b\bX", "aXc  |     |     |", 3, 1},
        {"BS stops at the first column", "\b\bab", "ab   |     |     |", 3, 1},
        {"BEL writes nothing",
         "a\x07"
         "b",
         "ab   |     |     |", 3, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        uint32_t bells;
        auto r = write_in_small_window(c.text, &bells);
        std::string rows = window_rows(r);
        EXPECT_EQ(rows, c.rows);
        EXPECT_EQ(where_x(), c.x);
        EXPECT_EQ(where_y(), c.y);
        // The window's left column 11 and top row 3 are 10 and 2 when counted from 0, and x and y
        // start at 1.
        EXPECT_EQ(r.cursor_column, 10 + c.x - 1);
        EXPECT_EQ(r.cursor_row, 2 + c.y - 1);
        // Only the window changes; written and scrolled-in cells are in the current attribute.
        for (int row = 0; row < 25; ++row) {
            for (int column = 0; column < 80; ++column) {
                bool inside = column >= 10 && column <= 14 && row >= 2 && row <= 4;
                if (inside) continue;
                ASSERT_EQ(r.ch(column, row), '.') << column << "," << row;
            }
        }
        EXPECT_EQ(bells, c.text.find('\x07') != std::string::npos ? 1u : 0u);
    }
    // After the scroll, row 3 holds "klmno" and row 4 is the new blank line.
    auto r = write_in_small_window("abcdefghijklmno");
    for (int column = 10; column <= 14; ++column) {
        EXPECT_EQ(r.attr(column, 3), 0x17);  // written
        EXPECT_EQ(r.attr(column, 4), 0x17);  // the blank line scrolled in
    }
}

TEST(Console, WriteLineEndsTheLine) {
    fresh_console();
    write_line("one");
    write_line("two");
    auto r = headless::snapshot();
    EXPECT_EQ(r.row_text(0).substr(0, 4), "one ");
    EXPECT_EQ(r.row_text(1).substr(0, 4), "two ");
    EXPECT_EQ(where_x(), 1);
    EXPECT_EQ(where_y(), 3);
}

TEST(Console, ReadKeyGivesZeroThenTheScanCode) {
    // A key without a character takes two reads, 0 and then its scan code, so these five keys need
    // seven reads.
    fresh_console(
        {headless::key_f1, key_for('a'), headless::key_up, headless::key_enter, headless::key_esc});
    EXPECT_EQ(read_key(), 0);
    EXPECT_EQ(read_key(), 0x3B);
    EXPECT_EQ(read_key(), 'a');
    EXPECT_EQ(read_key(), 0);
    EXPECT_EQ(read_key(), 0x48);
    EXPECT_EQ(read_key(), 13);
    EXPECT_EQ(read_key(), 27);
    auto r = headless::snapshot();
    EXPECT_EQ(r.ch(0, 0), ' ');  // no echo
}

// A control key is the letter's low five bits: S is 53h and gives 13h.
constexpr uint16_t ctrl(char c) {
    return static_cast<uint16_t>(c & 0x1F);
}

TEST(Console, ReadLineEditing) {
    // Each case first enters "previous", which Ctrl-D and Ctrl-F recall from the current position
    // on. After W, the recall goes on with the second character, so two Ctrl-D give "Wre" and
    // Ctrl-F gives "Wrevious".
    struct Case {
        const char* what;
        std::vector<uint16_t> keys;  // before Enter
        std::string line;
    } cases[] = {
        {"plain text", {'a', 'b', 'c'}, "abc"},
        {"nothing", {}, ""},
        {"Backspace removes the last", {'a', 'b', 'c', headless::key_backspace, 'd'}, "abd"},
        {"Ctrl-S removes the last", {'a', 'b', ctrl('S')}, "a"},
        {"Backspace on nothing", {headless::key_backspace, 'x'}, "x"},
        {"Esc removes all", {'a', 'b', headless::key_esc, 'c'}, "c"},
        {"Ctrl-A removes all", {'a', 'b', ctrl('A')}, ""},
        {"Ctrl-D brings back one character", {'W', ctrl('D'), ctrl('D')}, "Wre"},
        {"Ctrl-F brings back the rest", {'W', ctrl('F')}, "Wrevious"},
        {"Ctrl-F on nothing", {ctrl('F')}, "previous"},
        {"nothing beyond the previous line", {ctrl('F'), ctrl('D'), '!'}, "previous!"},
        {"other control keys", {'a', ctrl('Z'), ctrl('I'), ctrl('J'), ctrl('B'), 'b'}, "ab"},
        {"extended keys", {'a', headless::key_f1, headless::key_up, keystroke_home, 'b'}, "ab"},
        {"characters 32 to 255", {' ', 0x00E1, 0x00FF, '~'}, " \xE1\xFF~"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint16_t> keys;
        headless::add_text(keys, "previous\r");
        // Characters above 7Fh come as from the numeric keypad, with scan code 0.
        for (uint16_t k : c.keys)
            keys.push_back(k != 0 && k < 0x80 ? key_for(static_cast<char>(k)) : k);
        keys.push_back(headless::key_enter);
        fresh_console(keys);
        ShortString<255> line;
        EXPECT_EQ(read_line(line), 0);
        // The recall cases mean nothing unless this first line was read correctly.
        ASSERT_EQ(std::string(line.text, line.length), "previous");
        EXPECT_EQ(read_line(line), 0);
        EXPECT_EQ(std::string(line.text, line.length), c.line);
        // The echo shows the edited line and Enter went to the next line.
        auto r = headless::snapshot();
        // The first line took row 0, so the edited one is on row 1. Padding to 80 columns checks
        // that removed characters were also wiped from the screen.
        EXPECT_EQ(r.row_text(1), c.line + std::string(80 - c.line.size(), ' '));
        EXPECT_EQ(r.cursor_row, 2);
        EXPECT_EQ(r.cursor_column, 0);
    }
}

TEST(Console, ReadLineLimitsAndCapacity) {
    std::vector<uint16_t> keys;
    // Four more than a line takes. The 126 kept ones fill a row of 80 and 46 cells of the next,
    // and the blank after them shows that ignored keys are not echoed.
    headless::add_text(keys, std::string(130, 'x') + "\r");
    headless::add_text(keys, "abcdef\r");
    keys.push_back(headless::key_enter);
    fresh_console(keys);
    ShortString<255> line;
    read_line(line);
    EXPECT_EQ(line.length, 126);  // more are ignored
    auto r = headless::snapshot();
    EXPECT_EQ(r.row_text(1).substr(0, 47), std::string(46, 'x') + " ");
    // The text is cut to fit the smaller string, but the whole line is used up: "def" does not
    // turn up in the next read, which gets only the lone Enter.
    ShortString<3> shorter;
    read_line(shorter);
    EXPECT_EQ(std::string(shorter.text, shorter.length), "abc");
    EXPECT_EQ(read_line(), 0);  // the line dropped
}

}  // namespace
