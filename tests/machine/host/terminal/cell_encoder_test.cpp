// What the cell encoder sends, fed into libvterm: the terminal must end up showing the
// characters of video memory in the colours the DAC gives them.
#include "machine/host/terminal/cell_encoder.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <vterm.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <random>
#include <regex>
#include <string>

#include "app/menu.h"
#include "app/program_state.h"
#include "machine/host/headless.h"
#include "formats/cp437.h"
#include "machine/host/vga_dac.h"
#include "screen/crunched.h"
#include "screen/images.h"

namespace {

using namespace terminal;

using Video = std::array<uint8_t, 4000>;
using Dac = std::array<uint8_t, 768>;

class Vterm {
   public:
    Vterm(int rows = 25, int columns = 80) : vt_(vterm_new(rows, columns)) {
        vterm_set_utf8(vt_, 1);
        screen_ = vterm_obtain_screen(vt_);
        static const VTermScreenCallbacks callbacks = [] {
            VTermScreenCallbacks c{};
            c.settermprop = [](VTermProp prop, VTermValue* value, void* self) {
                if (prop == VTERM_PROP_CURSORVISIBLE)
                    static_cast<Vterm*>(self)->cursor_visible = value->boolean;
                return 1;
            };
            return c;
        }();
        vterm_screen_set_callbacks(screen_, &callbacks, this);
        vterm_screen_reset(screen_, 1);
    }
    ~Vterm() { vterm_free(vt_); }

    void feed(const std::string& bytes) { vterm_input_write(vt_, bytes.data(), bytes.size()); }

    struct Cell {
        char32_t glyph;
        uint32_t fg, bg;
        int fg_index = -1, bg_index = -1;  // as sent, when indexed
        bool bold = false, underline = false, reverse = false;
    };
    Cell cell(int row, int column) const {
        VTermScreenCell c;
        vterm_screen_get_cell(screen_, VTermPos{row, column}, &c);
        Cell out{c.chars[0] ? static_cast<char32_t>(c.chars[0]) : U' ', 0, 0};
        out.bold = c.attrs.bold;
        out.underline = c.attrs.underline != 0;
        out.reverse = c.attrs.reverse;
        if (VTERM_COLOR_IS_INDEXED(&c.fg)) out.fg_index = c.fg.indexed.idx;
        if (VTERM_COLOR_IS_INDEXED(&c.bg)) out.bg_index = c.bg.indexed.idx;
        vterm_screen_convert_color_to_rgb(screen_, &c.fg);
        vterm_screen_convert_color_to_rgb(screen_, &c.bg);
        out.fg = uint32_t{c.fg.rgb.red} << 16 | uint32_t{c.fg.rgb.green} << 8 | c.fg.rgb.blue;
        out.bg = uint32_t{c.bg.rgb.red} << 16 | uint32_t{c.bg.rgb.green} << 8 | c.bg.rgb.blue;
        return out;
    }
    VTermPos cursor() const {
        VTermPos pos;
        vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
        return pos;
    }
    bool cursor_visible = true;

   private:
    VTerm* vt_;
    VTermScreen* screen_;
};

Dac default_dac() {
    Dac dac;
    vga_default_palette(dac.data());
    return dac;
}

// The menu screen as start-up leaves it, item 1 highlighted.
Video menu_screen_video(int choice = 1) {
    headless::reset(headless::Options{});
    draw_crunched(menu_screen, menu_screen_offset);
    program_state.menu_choice = static_cast<int16_t>(choice);
    draw_menu_items();
    return headless::snapshot().video;
}

std::string encode(CellEncoder& encoder, const Video& video, const Dac& dac, bool blink_on = true,
                   bool cursor_visible = false, int cursor_row = 0, int cursor_column = 0) {
    std::string out;
    encoder.encode(Frame{video.data(), dac.data(), blink_on, cursor_visible,
                         static_cast<uint8_t>(cursor_row), static_cast<uint8_t>(cursor_column)},
                   out);
    return out;
}

// Every cell of the terminal against video memory and the DAC. A blank, or a blinking
// character in its off phase, shows its background only.
void expect_screen(const Vterm& term, const Video& video, const Dac& dac, bool blink_on = true) {
    int failures = 0;
    for (int row = 0; row < 25 && failures < 5; ++row) {
        for (int column = 0; column < 80 && failures < 5; ++column) {
            uint8_t ch = video[(row * 80 + column) * 2];
            uint8_t attr = video[(row * 80 + column) * 2 + 1];
            bool shown = !(attr & 0x80) || blink_on;
            char32_t glyph = shown && !cp437_is_blank(ch) ? cp437_to_unicode(ch) : U' ';
            Vterm::Cell got = term.cell(row, column);
            uint32_t bg = text_color_rgb(dac.data(), (attr >> 4) & 7);
            bool ok = got.glyph == glyph && got.bg == bg;
            if (glyph != U' ') ok = ok && got.fg == text_color_rgb(dac.data(), attr & 15);
            if (!ok) {
                ++failures;
                ADD_FAILURE() << "cell " << column << "," << row << " ch " << int{ch} << " attr "
                              << std::hex << int{attr} << ": got U+" << uint32_t{got.glyph}
                              << " fg " << got.fg << " bg " << got.bg << ", want U+"
                              << uint32_t{glyph} << " bg " << bg;
            }
        }
    }
}

TEST(CellEncoder, GlyphsAndColourMapping) {
    // The code page's glyphs where they differ from Latin-1, and the attribute controller's
    // link to the DAC: brown through entry 14h, the bright colours through 38h-3Fh.
    EXPECT_EQ(cp437_to_unicode(0xE1), U'ß');
    EXPECT_EQ(cp437_to_unicode(0xB0), U'░');
    EXPECT_EQ(cp437_to_unicode(0xC9), U'╔');
    EXPECT_EQ(cp437_to_unicode(0x01), U'☺');
    EXPECT_EQ(cp437_to_unicode(0x7F), U'⌂');
    EXPECT_EQ(cp437_to_unicode(0x00), U' ');
    Dac dac = default_dac();
    const uint32_t vga16[16] = {0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA,
                                0xAA5500, 0xAAAAAA, 0x555555, 0x5555FF, 0x55FF55, 0x55FFFF,
                                0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF};
    for (int c = 0; c < 16; ++c) EXPECT_EQ(text_color_rgb(dac.data(), c), vga16[c]) << c;
    EXPECT_EQ(dac_to_8bit(1), 4);
    EXPECT_EQ(dac_to_8bit(32), 130);
}

TEST(CellEncoder, MenuScreenInALargerTerminal) {
    Video video = menu_screen_video();
    Dac dac = default_dac();
    CellEncoder encoder(ColorMode::truecolor);
    Vterm term(30, 100);
    term.feed(encode(encoder, video, dac));
    expect_screen(term, video, dac);
    // The screen sits at the top-left; the rest of the terminal is untouched.
    for (int column = 80; column < 100; ++column) EXPECT_EQ(term.cell(3, column).glyph, U' ');
    for (int column = 0; column < 100; ++column) EXPECT_EQ(term.cell(27, column).glyph, U' ');
}

TEST(CellEncoder, EveryCharacterAndAttributeInBothBlinkPhases) {
    Video video;
    for (int i = 0; i < 2000; ++i) {
        video[i * 2] = static_cast<uint8_t>(i);
        video[i * 2 + 1] = static_cast<uint8_t>(i * 7 + i / 256);
    }
    Dac dac = default_dac();
    for (bool blink_on : {true, false}) {
        SCOPED_TRACE(blink_on ? "blink on" : "blink off");
        CellEncoder encoder(ColorMode::truecolor);
        Vterm term;
        term.feed(encode(encoder, video, dac, blink_on));
        expect_screen(term, video, dac, blink_on);
    }
    // One blinking cell through a phase change: only it is sent again.
    Video one{};
    for (int i = 0; i < 2000; ++i) one[i * 2] = ' ', one[i * 2 + 1] = 0x07;
    one[(5 * 80 + 10) * 2] = 'X';
    one[(5 * 80 + 10) * 2 + 1] = 0x8C;  // blinking light red on black
    EXPECT_TRUE(has_blinking_cells(one.data()));
    CellEncoder encoder(ColorMode::truecolor);
    Vterm term;
    term.feed(encode(encoder, one, dac, true));
    EXPECT_EQ(term.cell(5, 10).glyph, U'X');
    EXPECT_EQ(term.cell(5, 10).fg, 0xFF5555u);
    std::string off = encode(encoder, one, dac, false);
    EXPECT_LT(off.size(), 40u);
    term.feed(off);
    EXPECT_EQ(term.cell(5, 10).glyph, U' ');
    expect_screen(term, one, dac, false);
    term.feed(encode(encoder, one, dac, true));
    EXPECT_EQ(term.cell(5, 10).glyph, U'X');
    // A blinking blank shows nothing either way, so it is not counted as blinking.
    one[(5 * 80 + 10) * 2] = ' ';
    EXPECT_FALSE(has_blinking_cells(one.data()));
}

TEST(CellEncoder, HalfFadedPalette) {
    Video video = menu_screen_video();
    Dac dac = default_dac();
    // 32 steps of a fade-out.
    for (uint8_t& c : dac) c = c > 32 ? c - 32 : 0;
    CellEncoder encoder(ColorMode::truecolor);
    Vterm term;
    term.feed(encode(encoder, menu_screen_video(), default_dac()));
    term.feed(encode(encoder, video, dac));
    expect_screen(term, video, dac);
}

TEST(CellEncoder, DiffUpdateMatchesAFullRender) {
    // A: the menu with item 1 highlighted; B: item 2 highlighted, a retitled row, a changed
    // DAC entry (every cell in colour 1 changes its look) and the cursor shown.
    Video a = menu_screen_video(1);
    Video b = menu_screen_video(2);
    std::memcpy(&b[0], "N\x1fO\x1fW\x1f", 6);
    Dac dac_a = default_dac();
    Dac dac_b = dac_a;
    dac_b[1 * 3 + 2] = 20;

    CellEncoder incremental(ColorMode::truecolor);
    Vterm diffed;
    std::string full_a = encode(incremental, a, dac_a);
    diffed.feed(full_a);
    std::string diff = encode(incremental, b, dac_b, true, true, 12, 34);
    diffed.feed(diff);

    CellEncoder fresh(ColorMode::truecolor);
    Vterm direct;
    direct.feed(encode(fresh, b, dac_b, true, true, 12, 34));

    expect_screen(diffed, b, dac_b);
    expect_screen(direct, b, dac_b);
    for (int row = 0; row < 25; ++row) {
        for (int column = 0; column < 80; ++column) {
            // A blank's foreground does not show, so it is left as it happens to be.
            Vterm::Cell x = diffed.cell(row, column), y = direct.cell(row, column);
            ASSERT_TRUE(x.glyph == y.glyph && x.bg == y.bg && (x.glyph == U' ' || x.fg == y.fg))
                << "cell " << column << "," << row;
        }
    }
    EXPECT_EQ(diffed.cursor().row, 12);
    EXPECT_EQ(diffed.cursor().col, 34);
    EXPECT_TRUE(diffed.cursor_visible);
    EXPECT_LT(diff.size(), full_a.size());

    // Nothing changed: nothing sent. The highlight moving back sends the two items' rows
    // only, and with the cursor hidden again.
    EXPECT_EQ(encode(incremental, b, dac_b, true, true, 12, 34), "");
    std::string back = encode(incremental, menu_screen_video(1), dac_b);
    EXPECT_LT(back.size(), 2000u);
    diffed.feed(back);
    EXPECT_FALSE(diffed.cursor_visible);
    expect_screen(diffed, menu_screen_video(1), dac_b);
}

// The terminal's abilities the encoder may use, each on its own and together.
struct CapsCase {
    const char* what;
    TerminalCaps caps;
};
TerminalCaps scrolling(TerminalCaps caps, bool by_count) {
    caps.scroll_region = caps.reverse_index = true;
    caps.scroll_by_count = by_count;
    return caps;
}
const CapsCase caps_cases[] = {
    {"plain", {false, false, 80}},
    {"repeat", {true, false, 80}},
    {"erase", {false, true, 80}},
    {"repeat and erase", {true, true, 80}},
    {"scrolling by index", scrolling({false, false, 80}, false)},  // linux, vt100
    {"everything", scrolling({true, true, 80}, true)},             // xterm, tmux, screen
};

int count_matches(const std::string& bytes, const char* pattern) {
    std::regex re(pattern);
    return static_cast<int>(std::distance(std::sregex_iterator(bytes.begin(), bytes.end(), re),
                                          std::sregex_iterator()));
}

TEST(CellEncoder, MenuAndHighlightMoveWithEveryCapability) {
    Video one = menu_screen_video(1), two = menu_screen_video(2);
    Dac dac = default_dac();
    for (const CapsCase& c : caps_cases) {
        SCOPED_TRACE(c.what);
        CellEncoder encoder(ColorMode::truecolor, c.caps);
        Vterm term;
        term.feed("\x1b[?7l");  // as the front end sets the terminal up
        std::string full = encode(encoder, one, dac);
        term.feed(full);
        expect_screen(term, one, dac);
        std::string move = encode(encoder, two, dac, true, true, 24, 79);
        term.feed(move);
        expect_screen(term, two, dac);
        EXPECT_EQ(term.cursor().row, 24);
        EXPECT_EQ(term.cursor().col, 79);
        // The sequences are used where the terminal has them, and only there.
        EXPECT_EQ(count_matches(full, "\x1b\\[[0-9]*b") > 0, c.caps.repeat);
        EXPECT_EQ(count_matches(full, "\x1b\\[K") > 0, c.caps.erase_line);
        // Only the foreground changes between the items, and no blank sets one.
        EXPECT_EQ(count_matches(move, "\x1b\\[[0-9;]*m"), 2) << move;
        if (c.caps.repeat) {
            EXPECT_LT(full.size(), 2000u);
        }
    }
}

TEST(CellEncoder, TheEraseCoversOnlyTheLastRunOfOneBackground) {
    // The last row: blanks turned cyan up to column 78, the last cell stays a black blank; the
    // row above: cyan blanks to the end after text. Only that one may be erased to its end.
    Video before, after;
    for (int i = 0; i < 2000; ++i) before[i * 2] = ' ', before[i * 2 + 1] = 0x07;
    after = before;
    for (int column = 60; column < 79; ++column) after[(24 * 80 + column) * 2 + 1] = 0x30;
    for (int column = 0; column < 80; ++column) after[(23 * 80 + column) * 2 + 1] = 0x30;
    std::memcpy(&after[23 * 80 * 2], "T\x30x\x30t\x30", 6);
    Dac dac = default_dac();
    for (const CapsCase& c : caps_cases) {
        SCOPED_TRACE(c.what);
        CellEncoder encoder(ColorMode::truecolor, c.caps);
        Vterm term;
        term.feed("\x1b[?7l");
        term.feed(encode(encoder, before, dac));
        std::string bytes = encode(encoder, after, dac);
        term.feed(bytes);
        expect_screen(term, after, dac);
        EXPECT_EQ(count_matches(bytes, "\x1b\\[K"), c.caps.erase_line ? 1 : 0) << bytes;
    }
}

// Screens of runs of a few characters and colours (repeats, blanks of several backgrounds,
// trailing blanks, blinking cells), changed frame by frame in patches and single cells, with
// the palette and the cursor moving too: after every frame the terminal shows video memory.
TEST(CellEncoder, RandomScreensFrameByFrame) {
    const uint8_t chars[] = {' ', 0x00, 0xFF, 'a', 'Z', 0xB2, 0xDB, 0xC4, 0xE1};
    const uint8_t attrs[] = {0x30, 0x3F, 0x07, 0x1F, 0x8C, 0x00, 0x33, 0x70};
    std::mt19937 random(1996);
    auto pick = [&](auto& table) { return table[random() % std::size(table)]; };
    auto fill_runs = [&](Video& video, int from, int to) {
        for (int i = from; i < to;) {
            int run = 1 + static_cast<int>(random() % 30);
            uint8_t ch = random() % 8 ? pick(chars) : static_cast<uint8_t>(random());
            uint8_t attr = random() % 8 ? pick(attrs) : static_cast<uint8_t>(random());
            for (int k = 0; k < run && i < to; ++k, ++i) video[i * 2] = ch, video[i * 2 + 1] = attr;
        }
    };
    for (const CapsCase& c : caps_cases) {
        for (int width : {80, 100}) {
            SCOPED_TRACE(std::string(c.what) + " in " + std::to_string(width) + " columns");
            TerminalCaps caps = c.caps;
            caps.columns = width;
            CellEncoder encoder(ColorMode::truecolor, caps);
            Vterm term(25, width);
            term.feed("\x1b[?7l");
            Video video;
            fill_runs(video, 0, 2000);
            Dac dac = default_dac();
            std::string all;
            for (int frame = 0; frame < 40 && !testing::Test::HasFailure(); ++frame) {
                SCOPED_TRACE("frame " + std::to_string(frame));
                int patches = static_cast<int>(random() % 4);
                for (int p = 0; p < patches; ++p) {
                    int from = static_cast<int>(random() % 2000);
                    fill_runs(video, from, std::min(2000, from + static_cast<int>(random() % 200)));
                }
                for (int k = static_cast<int>(random() % 6); k > 0; --k) {
                    int i = static_cast<int>(random() % 2000);
                    video[i * 2] = pick(chars);
                    video[i * 2 + 1] = pick(attrs);
                }
                if (random() % 5 == 0) dac[random() % 48] = static_cast<uint8_t>(random() % 64);
                bool blink_on = random() % 2;
                bool cursor = random() % 2;
                int row = static_cast<int>(random() % 25), column = static_cast<int>(random() % 80);
                std::string bytes = encode(encoder, video, dac, blink_on, cursor, row, column);
                all += bytes;
                term.feed(bytes);
                expect_screen(term, video, dac, blink_on);
                if (cursor) {
                    EXPECT_EQ(term.cursor().row, row);
                    EXPECT_EQ(term.cursor().col, column);
                }
                // Beyond the 80 columns nothing is ever drawn, not even a background.
                for (int r = 0; r < 25 && width > 80; ++r) {
                    Vterm::Cell outside = term.cell(r, 80);
                    ASSERT_TRUE(outside.glyph == U' ' && outside.bg == term.cell(0, 99).bg)
                        << "row " << r;
                }
            }
            EXPECT_EQ(count_matches(all, "\x1b\\[[0-9]*b") > 0, c.caps.repeat);
            EXPECT_EQ(count_matches(all, "\x1b\\[K") > 0, c.caps.erase_line && width == 80);
        }
    }
}

// The xterm colours 16-255 (libvterm has its own cube, so the index is what counts).
uint32_t xterm_rgb(int index) {
    if (index >= 232) {
        uint32_t v = 8 + 10 * (index - 232);
        return v << 16 | v << 8 | v;
    }
    const uint32_t level[6] = {0, 95, 135, 175, 215, 255};
    int i = index - 16;
    return level[i / 36] << 16 | level[i / 6 % 6] << 8 | level[i % 6];
}

// A viewer's screen: a header row, rows of text from `first_line` on in rows `top` to
// `bottom`, the rest in the panel's colours.
Video text_screen(int first_line, int top = 1, int bottom = 23) {
    Video video;
    for (int i = 0; i < 2000; ++i) video[i * 2] = ' ', video[i * 2 + 1] = 0x30;
    const char header[] = "MVK.NFO";
    for (int c = 0; header[c]; ++c) video[(c + 2) * 2] = header[c], video[(c + 2) * 2 + 1] = 0x3F;
    for (int row = top; row <= bottom; ++row) {
        const std::string text =
            "Line " + std::to_string(first_line + row - top) +
            std::string(static_cast<size_t>((first_line + row) * 7 % 40), '.') + " of the notes";
        for (int c = 0; c < 80; ++c) {
            video[(row * 80 + c) * 2] = c < static_cast<int>(text.size()) ? text[c] : ' ';
            video[(row * 80 + c) * 2 + 1] = c < 3 ? 0x1F : 0x17;
        }
    }
    return video;
}

// Rows that moved up or down by whole rows are scrolled on the terminal, within the band
// that moved, and what is left drawn; the terminal shows video memory after every move.
TEST(CellEncoder, RowsThatMovedAreScrolled) {
    struct Step {
        const char* what;
        Video video;
        size_t most_bytes;  // with scrolling and the erase
    } steps[] = {
        {"one line down", text_screen(2), 150},
        {"one line down again", text_screen(3), 150},
        {"one line up", text_screen(2), 150},
        {"three lines up", text_screen(0) /* from 2: rows move down */, 400},
        {"a page on", text_screen(23), 4000},
        {"two lines in a band of rows 5 to 15", text_screen(25), 4000},
    };
    // The last step: rows 5-15 of a screen moved by two, the rest as it was.
    {
        Video band = text_screen(23);
        const Video later = text_screen(25);
        std::memcpy(&band[5 * 160], &later[5 * 160], 11 * 160);
        steps[5].video = band;
        steps[5].most_bytes = 500;
    }
    Dac dac = default_dac();
    for (const CapsCase& c : caps_cases) {
        for (int width : {80, 100}) {
            SCOPED_TRACE(std::string(c.what) + " in " + std::to_string(width) + " columns");
            TerminalCaps caps = c.caps;
            caps.columns = width;
            CellEncoder encoder(ColorMode::truecolor, caps);
            Vterm term(30, width);
            term.feed("\x1b[?7l");
            term.feed(encode(encoder, text_screen(1), dac));
            for (const Step& step : steps) {
                SCOPED_TRACE(step.what);
                const std::string bytes = encode(encoder, step.video, dac, true, true, 24, 5);
                term.feed(bytes);
                expect_screen(term, step.video, dac);
                EXPECT_EQ(term.cursor().row, 24);
                EXPECT_EQ(term.cursor().col, 5);
                const bool scrolls = c.caps.scroll_region;
                EXPECT_EQ(count_matches(bytes, "\x1b\\[[0-9;]*r") > 0,
                          scrolls && step.most_bytes < 4000)
                    << bytes;
                // Without the erase a row's trailing blanks are printed.
                if (scrolls) {
                    EXPECT_LE(bytes.size(), step.most_bytes + (c.caps.erase_line ? 0 : 80))
                        << bytes;
                }
                for (int r = 0; r < 30; ++r) {
                    for (int col = r < 25 ? 80 : 0; col < width; ++col) {
                        Vterm::Cell outside = term.cell(r, col);
                        ASSERT_TRUE(outside.glyph == U' ' && outside.bg == term.cell(29, 0).bg)
                            << "nothing is drawn outside the screen: " << col << "," << r;
                    }
                }
            }
        }
    }
}

TEST(CellEncoder, FallbackColours) {
    Dac dac = default_dac();
    Video video;
    for (int i = 0; i < 2000; ++i) {
        video[i * 2] = 'x';
        video[i * 2 + 1] = static_cast<uint8_t>(i & 0x7F);
    }
    // 256 colours: the cube and grey ramp only (never the themed 0-15), each text colour
    // within 10 of its RGB.
    {
        CellEncoder encoder(ColorMode::xterm256);
        Vterm term;
        term.feed(encode(encoder, video, dac));
        for (int i = 0; i < 128; ++i) {
            Vterm::Cell c = term.cell(i / 80, i % 80);
            EXPECT_GE(c.fg_index, 16);
            EXPECT_GE(c.bg_index, 16);
            uint32_t want = text_color_rgb(dac.data(), i & 15);
            uint32_t got = xterm_rgb(c.fg_index);
            for (int shift : {0, 8, 16}) {
                EXPECT_LE(std::abs(int((got >> shift) & 0xFF) - int((want >> shift) & 0xFF)), 10)
                    << "colour " << (i & 15) << " as " << c.fg_index;
            }
        }
    }
    // 16 colours: ANSI numbers red in bit 0 where the BIOS has blue.
    {
        CellEncoder encoder(ColorMode::ansi16);
        Vterm term;
        term.feed(encode(encoder, video, dac));
        const int ansi[16] = {0, 4, 2, 6, 1, 5, 3, 7, 8, 12, 10, 14, 9, 13, 11, 15};
        for (int i = 0; i < 128; ++i) {
            Vterm::Cell c = term.cell(i / 80, i % 80);
            EXPECT_EQ(c.fg_index, ansi[i & 15]) << "colour " << (i & 15);
            EXPECT_EQ(c.bg_index, ansi[(i >> 4) & 7]) << "background " << ((i >> 4) & 7);
        }
    }
}

TEST(CellEncoder, ColourModeFromTheEnvironment) {
    struct Row {
        const char *forced, *colorterm, *term;
        ColorMode mode;
    } rows[] = {
        {nullptr, "truecolor", "xterm-256color", ColorMode::truecolor},
        {nullptr, "24bit", "screen", ColorMode::truecolor},
        {nullptr, nullptr, "xterm-direct", ColorMode::truecolor},
        {nullptr, nullptr, "xterm-256color", ColorMode::xterm256},
        {nullptr, nullptr, "tmux-256color", ColorMode::xterm256},
        {nullptr, nullptr, "xterm", ColorMode::xterm256},
        {nullptr, nullptr, nullptr, ColorMode::xterm256},
        {nullptr, nullptr, "linux", ColorMode::ansi16},
        {"256", "truecolor", "xterm", ColorMode::xterm256},
        {"16", nullptr, "xterm-256color", ColorMode::ansi16},
        {"24bit", nullptr, "linux", ColorMode::truecolor},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(color_mode_from_environment(r.forced, r.colorterm, r.term), r.mode)
            << (r.forced ? r.forced : "-") << " " << (r.colorterm ? r.colorterm : "-") << " "
            << (r.term ? r.term : "-");
    }
}

// Monochrome: every attribute as a monochrome adapter shows it (nothing for 00h, reverse for
// 70h, underlined for the foreground 1, bright as bold), blinking and the DAC's darkness kept,
// frame after frame of random changes; blanks carry no underline.
TEST(CellEncoder, MonochromeAttributes) {
    auto expect_mono = [](const Vterm& term, const Video& video, const Dac& dac, bool blink_on) {
        int failures = 0;
        for (int i = 0; i < 2000 && failures < 5; ++i) {
            const uint8_t ch = video[i * 2], attr = video[i * 2 + 1];
            const uint32_t fg_rgb = text_color_rgb(dac.data(), attr & 15);
            const uint32_t bg_rgb = text_color_rgb(dac.data(), (attr >> 4) & 7);
            const bool reverse = (attr & 0x77) == 0x70 && bg_rgb != 0;
            const bool ink = (attr & 0x77) != 0 && fg_rgb != bg_rgb && !cp437_is_blank(ch) &&
                             (!(attr & 0x80) || blink_on);
            Vterm::Cell got = term.cell(i / 80, i % 80);
            const char32_t glyph = ink ? cp437_to_unicode(ch) : U' ';
            bool ok = got.glyph == glyph && got.reverse == reverse;
            if (ink) ok = ok && got.bold == ((attr & 8) != 0) && got.underline == ((attr & 7) == 1);
            if (!ink) ok = ok && !got.underline;
            if (!ok) {
                ++failures;
                ADD_FAILURE() << "cell " << i % 80 << "," << i / 80 << " ch " << int{ch} << " attr "
                              << std::hex << int{attr} << ": got U+" << uint32_t{got.glyph}
                              << " bold " << got.bold << " underline " << got.underline
                              << " reverse " << got.reverse;
            }
        }
    };
    std::mt19937 random(437);
    for (const CapsCase& c : caps_cases) {
        SCOPED_TRACE(c.what);
        CellEncoder encoder(ColorMode::monochrome, c.caps);
        Vterm term;
        term.feed("\x1b[?7l");
        Video video;
        for (int i = 0; i < 2000; ++i) {
            video[i * 2] = i < 256 ? 'x' : "ab  \xDB"[random() % 5];
            video[i * 2 + 1] = static_cast<uint8_t>(i < 256 ? i : random() % 256);
        }
        Dac dac = default_dac();
        std::string all;
        for (int frame = 0; frame < 30 && !testing::Test::HasFailure(); ++frame) {
            SCOPED_TRACE("frame " + std::to_string(frame));
            for (int k = 0; k < 40; ++k) {
                const int i = 256 + static_cast<int>(random() % 1744);
                video[i * 2] = "ab  \xDB"[random() % 5];
                video[i * 2 + 1] = static_cast<uint8_t>(random() % 3 ? 0x07 : random() % 256);
            }
            if (frame == 10) dac.fill(0);  // a fade's black start: nothing shows
            if (frame == 11) dac = default_dac();
            const bool blink_on = frame % 4 < 2;
            std::string bytes = encode(encoder, video, dac, blink_on);
            all += bytes;
            term.feed(bytes);
            expect_mono(term, video, dac, blink_on);
        }
        // Only the attributes, never a colour.
        EXPECT_EQ(count_matches(all, "\x1b\\[[0-9;]*m"),
                  count_matches(all, "\x1b\\[0(;1)?(;4)?(;7)?m"));
    }
    struct Row {
        const char *forced, *no_color, *term;
        bool colors;
        ColorMode mode;
    } rows[] = {
        {nullptr, "1", "xterm-256color", true, ColorMode::monochrome},
        {nullptr, "", "xterm-256color", true, ColorMode::xterm256},  // empty: not set
        {"256", "1", "xterm-256color", true, ColorMode::xterm256},
        {nullptr, nullptr, "vt100", false, ColorMode::monochrome},
        {"16", nullptr, "vt100", false, ColorMode::ansi16},
        {"mono", nullptr, "xterm-256color", true, ColorMode::monochrome},
    };
    for (const Row& r : rows) {
        TerminalCaps caps;
        caps.colors = r.colors;
        EXPECT_EQ(color_mode_for_terminal(r.forced, r.no_color, nullptr, r.term, caps), r.mode)
            << (r.forced ? r.forced : "-") << " " << (r.no_color ? r.no_color : "-") << " "
            << r.term;
    }
}

TEST(CellEncoder, ScreenTextForAfterTheEnd) {
    Video video;
    for (int i = 0; i < 2000; ++i) video[i * 2] = ' ', video[i * 2 + 1] = 0x07;
    auto put = [&](int row, const char* text) {
        for (int i = 0; text[i]; ++i) video[(row * 80 + i) * 2] = static_cast<uint8_t>(text[i]);
    };
    put(0, "Thank you for using QUORBELIX v1.0\xE1!");
    put(2, "  Type 'x' ");
    video[(2 * 80 + 79) * 2] = 0x00;  // a NUL cell is a blank too
    EXPECT_EQ(screen_text(video.data()),
              "Thank you for using QUORBELIX v1.0\xC3\x9F!\r\n\r\n  Type 'x'\r\n");
    for (int i = 0; i < 2000; ++i) video[i * 2] = ' ';
    EXPECT_EQ(screen_text(video.data()), "");
    // A full screen: 24 line ends, none after the last row, so the first row stays in view.
    put(0, "top");
    put(24, "bottom");
    std::string full = screen_text(video.data());
    EXPECT_EQ(full.substr(0, 5), "top\r\n");
    EXPECT_EQ(full.substr(full.size() - 8), "\r\nbottom");
    EXPECT_EQ(std::count(full.begin(), full.end(), '\n'), 24);
}

}  // namespace
