// The headless machine itself: scripted keys and their timing, Ctrl-Break, starvation, exit
// codes, standard output on the screen, a crashing program.
#include "machine/host/headless.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "machine/host/host_machine.h"
#include "machine/machine.h"

namespace {

void say(const char* text) {
    uint16_t done;
    dos_write(stdout_handle, text, static_cast<uint16_t>(std::strlen(text)), &done);
}

// Echoes keys on the screen until Enter; exits with the number of keys read. A break ends
// with 255 after "^C".
void echo_until_enter() {
    int count = 0;
    for (;;) {
        uint16_t key = bios_read_key();
        // Has to come before the key is used: a pending break ends the wait with key 0, which is
        // no keystroke to count or echo.
        if (break_pending()) {
            say("^C\r\n");
            dos_exit(255);
        }
        ++count;
        // The low byte is the character. Enter is counted but not echoed, so "hi!\r" ends with
        // code 4 and the output "hi!".
        if ((key & 0xFF) == 13) dos_exit(static_cast<uint8_t>(count));
        char text[2] = {static_cast<char>(key & 0xFF), 0};
        say(text);
    }
}

TEST(Headless, RunServesKeysAndReportsTheEnd) {
    headless::Options options;
    headless::add_text(options.keys, "hi!\r");
    headless::Result r = headless::run(echo_until_enter, options);
    EXPECT_EQ(r.exit_code, 4);
    EXPECT_FALSE(r.starved);
    EXPECT_EQ(r.row_text(0).substr(0, 4), "hi! ");
    EXPECT_EQ(r.stdout_bytes, "hi!");
    EXPECT_EQ(r.virtual_us, 4 * 5000u);  // each scripted key takes 5 ms
    EXPECT_EQ(r.cursor_column, 3);
    EXPECT_TRUE(r.cursor_visible);

    options.keys = {'a', headless::key_break, 'b'};
    r = headless::run(echo_until_enter, options);
    EXPECT_EQ(r.exit_code, 255);
    EXPECT_EQ(r.row_text(0).substr(0, 4), "a^C ");

    // Without an Enter the program asks for a second key that the script does not have, which ends
    // the run as starved, with no exit code of its own.
    options.keys = {'a'};
    r = headless::run(echo_until_enter, options);
    EXPECT_TRUE(r.starved);
    EXPECT_EQ(r.exit_code, -1);
    EXPECT_EQ(r.stdout_bytes, "a");
}

// The high byte is the scan code, the low byte the character: 'a', 'A' and Ctrl-A (1) share the
// key 1Eh and give 1E61h, 1E41h and 1E01h.
TEST(Headless, KeyForGivesPcKeystrokes) {
    struct Case {
        char c;
        uint16_t key;
    } cases[] = {{'a', 0x1E61},  {'A', 0x1E41}, {'1', 0x0231}, {'!', 0x0221}, {' ', 0x3920},
                 {'\r', 0x1C0D}, {27, 0x011B},  {8, 0x0E08},   {1, 0x1E01},   {19, 0x1F13},
                 {4, 0x2004},    {6, 0x2106},   {26, 0x2C1A},  {'/', 0x352F}, {'\\', 0x2B5C}};
    for (const Case& c : cases) EXPECT_EQ(headless::key_for(c.c), c.key) << int(c.c);
}

void mark_a() {
    video_write(0, 'A');
}
void mark_b() {
    video_write(0, 'B');
}
void exit_with_hooks() {
    host_add_exit_hook(mark_a);
    host_add_exit_hook(mark_b);
    dos_exit(9);
}

TEST(Headless, ExitHooksRunLatestFirstBeforeTheEnd) {
    headless::Result r = headless::run(exit_with_hooks, {});
    EXPECT_EQ(r.exit_code, 9);
    // Both hooks write to the same cell. mark_b was added last and runs first, so the 'A' of
    // mark_a is what remains; the other order would leave 'B'.
    EXPECT_EQ(r.ch(0, 0), 'A');
}

void wait_forever_on_the_clock() {
    for (;;) delay_ms(1000);
}

void crash() {
    std::abort();
}

TEST(Headless, EndlessProgramsAndCrashesEndTheRun) {
    headless::Options options;
    options.max_virtual_us = 5000000;
    headless::Result r = headless::run(wait_forever_on_the_clock, options);
    EXPECT_TRUE(r.starved);
    EXPECT_EQ(r.virtual_us, 5000000u);
    // 5 s at about 18.2 ticks a second make 91.
    EXPECT_EQ(r.bios_ticks, 91u);

    r = headless::run(crash, {});
    EXPECT_EQ(r.exit_code, -1);
    // The exit code is -1 here as in a starved run; the signal tells the two apart.
    EXPECT_EQ(r.signal, SIGABRT);
}

TEST(Headless, KeysArriveOnDemandAndFlushLosesNone) {
    headless::Options options;
    options.keys = {'x', 'y'};
    headless::reset(options);
    // Neither key has arrived yet, so the flush finds nothing to discard and both can still be
    // read below.
    bios_flush_keys();
    EXPECT_TRUE(bios_key_available());
    // Asking for a key made 'x' arrive, at a cost of 5 ms; reading it then takes no more time. 'y'
    // brings the clock to 10000, where it stays, as pushed keys cost nothing.
    EXPECT_EQ(host_clock_us(), 5000u);
    EXPECT_EQ(bios_read_key(), 'x');
    EXPECT_EQ(bios_read_key(), 'y');
    EXPECT_EQ(host_clock_us(), 10000u);
    EXPECT_FALSE(bios_key_available());
    headless::push_key(0x1C0D);
    EXPECT_TRUE(bios_key_available());
    EXPECT_EQ(bios_read_key(), 0x1C0D);
    EXPECT_EQ(host_clock_us(), 10000u);

    headless::push_key(headless::key_break);
    EXPECT_TRUE(break_pending());
    headless::push_key('z');
    EXPECT_EQ(bios_read_key(), 0);  // a pending break ends the wait, the key stays
    clear_break();
    EXPECT_EQ(bios_read_key(), 'z');
}

TEST(Headless, TeletypeAndCursor) {
    headless::reset({});
    // 'a' and 'b' fill columns 78 and 79, the wrap scrolls the screen, the tab goes from column 0
    // to 8, and 'c' leaves the cursor in column 9.
    bios_set_cursor_position(24, 78);
    video_write_cell(0, 'T', 0x1F);
    say("ab\tc");  // wraps, scrolls, tab to column 8
    headless::Result r = headless::snapshot();
    EXPECT_EQ(r.row_text(23).substr(78), "ab");
    EXPECT_EQ(r.row_text(24).substr(0, 9), "        c");
    EXPECT_EQ(r.attr(5, 24), 0x07);  // the new line
    EXPECT_NE(r.ch(0, 0), 'T');      // the whole screen moved up
    EXPECT_EQ(r.cursor_row, 24);
    EXPECT_EQ(r.cursor_column, 9);
    // Backspace moves without erasing, so the 'c' survives. The LF scrolls but keeps the column,
    // which is why the cursor ends in column 1, after the X.
    say("\b\b\rX\n");
    r = headless::snapshot();
    EXPECT_EQ(r.row_text(24).substr(0, 1), " ");
    EXPECT_EQ(r.row_text(23).substr(0, 9), "X       c");
    EXPECT_EQ(r.cursor_column, 1);

    // The cursor is hidden when bit 5 of the start line is set (20h, 26h, FFh) or when the start
    // lies below the end line, as with 8 and 7.
    struct Shape {
        uint8_t start, end;
        bool visible;
    } shapes[] = {{6, 7, true},     {0x20, 7, false}, {0xFF, 0xFF, false},
                  {0x26, 7, false}, {0, 13, true},    {8, 7, false}};
    for (const Shape& s : shapes) {
        bios_set_cursor_shape(s.start, s.end);
        EXPECT_EQ(headless::snapshot().cursor_visible, s.visible) << int(s.start);
    }
}

}  // namespace
