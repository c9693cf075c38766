// The five built-in images against their layout tables (held here, apart from the layouts the
// images are made from), and how they sit together on the screen.
#include "screen/images.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/menu.h"
#include "app/program_state.h"
#include "machine/host/headless.h"
#include "formats/cp437.h"
#include "machine/machine.h"
#include "platform/console.h"
#include "screen/crunched.h"

namespace {

// Neither 'x' nor 5Ah is among the characters and attributes allowed for the title picture, so a
// cell drawn from those cannot pass for an untouched one.
constexpr uint8_t fill_character = 'x';
constexpr uint8_t fill_attribute = 0x5A;

// A fresh machine with every cell ('x', 5Ah), so that a cell an image does not name shows.
void fresh_screen() {
    headless::reset({});
    for (uint16_t offset = 0; offset < video_memory_size; offset += 2)
        video_write_cell(offset, fill_character, fill_attribute);
}

// Takes a string and not a char, because one box or shade glyph is several bytes long in UTF-8.
std::string rep(const std::string& glyph, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += glyph;
    return s;
}
std::string blanks(int n) {
    return std::string(n, ' ');
}

// One line of a layout table: rows first..last, columns first..last, one attribute, the cells
// in UTF-8. Cells "?" stand for text left to us (the credits), checked apart.
struct Span {
    int row_first, row_last, column_first, column_last;
    uint8_t attribute;
    std::string cells;
};

// What one cell must hold. With free_text set, only the attribute counts and the character is
// ignored.
struct Expected {
    uint8_t character;
    uint8_t attribute;
    bool free_text;
};
using Grid = std::map<std::pair<int, int>, Expected>;  // (column, row)

// Spreads the spans over a map with one entry per cell, and checks the table itself on the way:
// each text must fill its columns exactly and no cell may be named twice. A slip in a table thus
// fails here and does not quietly weaken the comparison.
Grid grid_of(const std::vector<Span>& table) {
    Grid grid;
    for (const Span& s : table) {
        std::string bytes;
        const bool free_text = s.cells == "?";
        // Blanks of the right width stand in for the unknown text, so the width check below holds
        // for these spans as well.
        if (free_text)
            bytes = std::string(s.column_last - s.column_first + 1, ' ');
        else
            EXPECT_TRUE(utf8_to_cp437(s.cells, bytes)) << s.cells;
        // Counted after the conversion, when one byte is one cell. In UTF-8 a single "─" already
        // takes three bytes.
        EXPECT_EQ(static_cast<int>(bytes.size()), s.column_last - s.column_first + 1)
            << "table line at row " << s.row_first << ", column " << s.column_first;
        for (int r = s.row_first; r <= s.row_last; ++r)
            for (int c = s.column_first; c <= s.column_last; ++c) {
                // emplace leaves an existing entry alone and returns false in second, which is how
                // an overlap of two spans is found.
                bool fresh = grid.emplace(std::make_pair(c, r),
                                          Expected{static_cast<uint8_t>(bytes[c - s.column_first]),
                                                   s.attribute, free_text})
                                 .second;
                EXPECT_TRUE(fresh) << "cell " << c << "," << r << " named twice";
            }
    }
    return grid;
}

// Every named cell as the table says, every other cell untouched.
void expect_cells(const headless::Result& r, const Grid& grid) {
    for (int row = 0; row < 25; ++row)
        for (int column = 0; column < 80; ++column) {
            auto found = grid.find({column, row});
            SCOPED_TRACE("column " + std::to_string(column) + ", row " + std::to_string(row));
            if (found == grid.end()) {
                ASSERT_EQ(r.ch(column, row), fill_character);
                ASSERT_EQ(r.attr(column, row), fill_attribute);
            } else {
                // The attribute is compared for free text too, so the credits may change their
                // wording but not their colours.
                ASSERT_EQ(r.attr(column, row), found->second.attribute);
                if (!found->second.free_text) {
                    ASSERT_EQ(r.ch(column, row), found->second.character);
                }
            }
        }
}

const std::string box_h = "─";
const std::string shade = "▓";
const std::string block = "█";

// The spans cover the whole screen. The item texts in rows 7 to 9 have attribute 33h, foreground
// equal to background, so they are in the cells but cannot be seen. In row 6 full blocks in colour
// 3 look the same as the blank box face.
std::vector<Span> menu_table() {
    std::vector<Span> t = {
        {0, 0, 0, 18, 0x03, rep(block, 19)},
        {0, 0, 19, 34, 0x3F, "Tellurvane 1996 "},
        {0, 0, 35, 35, 0x03, block},
        {0, 0, 36, 79, 0x3F, "Installation Program" + blanks(24)},
        {1, 4, 0, 79, 0x30, rep(shade, 80)},
        {5, 5, 0, 18, 0x30, rep(shade, 19)},
        {5, 5, 19, 54, 0x3F, "┌" + rep(box_h, 35)},
        {5, 5, 55, 79, 0x30, "┐" + rep(shade, 24)},
        {6, 9, 0, 18, 0x30, rep(shade, 19)},
        {6, 9, 19, 21, 0x3F, "│" + blanks(2)},
        {6, 6, 22, 36, 0x03, rep(block, 15)},
        {6, 6, 37, 54, 0x33, blanks(18)},
        {7, 7, 22, 54, 0x33, "2. View MVK-REL.LST" + blanks(14)},
        {8, 8, 22, 54, 0x33, "3. Full Installation" + blanks(13)},
        {9, 9, 22, 54, 0x33, "4. Exit To Operating System" + blanks(6)},
        {6, 9, 55, 79, 0x30, "│██" + rep(shade, 22)},
        {10, 10, 0, 18, 0x30, rep(shade, 19)},
        {10, 10, 19, 19, 0x3F, "└"},
        {10, 10, 20, 79, 0x30, rep(box_h, 35) + "┘██" + rep(shade, 22)},
        {11, 11, 0, 79, 0x30, rep(shade, 21) + rep(block, 37) + rep(shade, 22)},
        {12, 23, 0, 79, 0x30, rep(shade, 80)},
        {24, 24, 0, 1, 0x30, blanks(2)},
        {24, 24, 2, 13, 0x3F, "F1 - Credits"},
        {24, 24, 14, 17, 0x03, rep(block, 4)},
        {24, 24, 18, 34, 0x3F, "F2 - Toggle Music"},
        {24, 24, 35, 79, 0x3F, blanks(45)},
    };
    return t;
}

std::vector<Span> credits_table() {
    std::vector<Span> t = {
        {4, 4, 14, 57, 0x3F, "┌" + rep(box_h, 43)},
        {4, 4, 58, 60, 0x30, "┐▓▓"},
        {5, 5, 14, 31, 0x3F, "│" + blanks(17)},
        {5, 5, 32, 58, 0x30, "Credits" + blanks(19) + "│"},
        {5, 5, 59, 60, 0x00, "██"},
        {6, 6, 14, 30, 0x3F, "│" + blanks(16)},
        {6, 6, 31, 58, 0x30, std::string(9, '-') + blanks(18) + "│"},
        {6, 6, 59, 60, 0x00, "██"},
        {9, 9, 14, 57, 0x3F, "│" + blanks(43)},
        {9, 9, 58, 58, 0x30, "│"},
        {9, 9, 59, 60, 0x00, "██"},
        {17, 17, 14, 14, 0x3F, "└"},
        {17, 17, 15, 58, 0x30, rep(box_h, 43) + "┘"},
        {17, 17, 59, 60, 0x00, "██"},
        {18, 18, 14, 15, 0x30, "▓▓"},
        {18, 18, 16, 60, 0x00, rep(block, 45)},
    };
    // The nine text rows share one pattern: left edge and two blanks, 41 free cells, right edge,
    // and two cells of shadow. Row 9 is not in the list because it is an empty line, given in the
    // table above.
    for (int row : {7, 8, 10, 11, 12, 13, 14, 15, 16}) {
        t.push_back({row, row, 14, 16, 0x3F, "│" + blanks(2)});
        t.push_back({row, row, 17, 57, 0x30, "?"});
        t.push_back({row, row, 58, 58, 0x30, "│"});
        t.push_back({row, row, 59, 60, 0x00, "██"});
    }
    return t;
}

// The panel covers columns 15 to 61 of rows 14 to 18. The last two columns and the bottom row are
// its shadow, full blocks in colour 0. Row 16 is the input field: 41 shade cells and one blank
// fill columns 17 to 58.
std::vector<Span> destination_table() {
    return {
        {14, 14, 15, 58, 0x3F, "┌" + rep(box_h, 43)},
        {14, 14, 59, 61, 0x30, "┐▓▓"},
        {15, 15, 15, 16, 0x3F, "│ "},
        {15, 15, 17, 61, 0x30, "Destination Directory:" + blanks(20) + "│██"},
        {16, 16, 15, 16, 0x3F, "│ "},
        {16, 16, 17, 58, 0x3B, rep("░", 41) + " "},
        {16, 16, 59, 61, 0x30, "│██"},
        {17, 17, 15, 15, 0x3F, "└"},
        {17, 17, 16, 61, 0x30, rep(box_h, 43) + "┘██"},
        {18, 18, 15, 16, 0x30, "▓▓"},
        {18, 18, 17, 61, 0x00, rep(block, 45)},
    };
}

// Row 14 begins with two edge glyphs in 3Fh and not with shadow. They lie on the top edge of the
// destination panel, which uses the same row, and continue it under this box. The label's B0h has
// bit 7, the blink bit, set over background 3 and foreground 0.
std::vector<Span> progress_table() {
    return {
        {9, 9, 27, 47, 0x3F, "┌" + rep(box_h, 20)},
        {9, 9, 48, 50, 0x30, "┐" + blanks(2)},
        {10, 10, 27, 47, 0x3F, "│" + blanks(20)},
        {12, 12, 27, 47, 0x3F, "│" + blanks(20)},
        {10, 12, 48, 48, 0x30, "│"},
        {10, 12, 49, 50, 0x10, "██"},
        {11, 11, 27, 29, 0x3F, "│" + blanks(2)},
        {11, 11, 30, 47, 0xB0, ".. INSTALLING ..  "},
        {13, 13, 27, 27, 0x3F, "└"},
        {13, 13, 28, 48, 0x30, rep(box_h, 20) + "┘"},
        {13, 13, 49, 50, 0x10, "██"},
        {14, 14, 27, 28, 0x3F, "──"},
        {14, 14, 29, 50, 0x10, rep(block, 22)},
    };
}

// Starts from a filled screen each time, so the snapshot shows only what this one image wrote.
headless::Result draw(const CrunchedImage& image, uint16_t offset) {
    fresh_screen();
    draw_crunched(image, offset);
    return headless::snapshot();
}

// The table is held as a function and called inside the test body, so the checks in grid_of are
// reported by the test for that image.
struct ImageCase {
    const char* name;
    const CrunchedImage* image;
    uint16_t offset;
    std::vector<Span> (*table)();
};

class BuiltInImage : public testing::TestWithParam<ImageCase> {};

TEST_P(BuiltInImage, GivesExactlyTheLayoutTableAndLeavesTheRestAlone) {
    const ImageCase& c = GetParam();
    expect_cells(draw(*c.image, c.offset), grid_of(c.table()));
    // Every built-in image ends with a line feed.
    ASSERT_GT(c.image->length, 0);
    // 24 is 18h, the decoder's line feed. It writes no cell, so the cell comparison above could
    // not show that it is missing.
    EXPECT_EQ(c.image->bytes[c.image->length - 1], 24);
}

// The lambda turns each case's name into the last part of the test name. Google Test accepts only
// letters, digits and underscores there and demands that names differ.
INSTANTIATE_TEST_SUITE_P(
    Screens, BuiltInImage,
    testing::Values(ImageCase{"menu_screen", &menu_screen, menu_screen_offset, menu_table},
                    ImageCase{"credits_panel", &credits_panel, credits_panel_offset, credits_table},
                    ImageCase{"destination_panel", &destination_panel, destination_panel_offset,
                              destination_table},
                    ImageCase{"progress_panel", &progress_panel, progress_panel_offset,
                              progress_table}),
    [](const testing::TestParamInfo<ImageCase>& info) { return std::string(info.param.name); });

// These are upper limits, so an image may become shorter without a change here; its cells are
// checked by the tests around this one.
TEST(BuiltInImages, AreNoLongerThanTheStoredOnes) {
    EXPECT_LE(menu_screen.length, 363);
    EXPECT_LE(destination_panel.length, 74);
    EXPECT_LE(progress_panel.length, 85);
    // The title picture's budget in the DOS build.
    EXPECT_LE(title_picture.length, 1552);
}

TEST(CreditsPanel, HoldsNineLeftAlignedLinesOfText) {
    auto r = draw(credits_panel, credits_panel_offset);
    // The same rows that credits_table marks as free text. That comparison skips their characters,
    // so this test is what checks them.
    for (int row : {7, 8, 10, 11, 12, 13, 14, 15, 16}) {
        // Columns 17 to 57, the 41 cells between the left margin and the right edge.
        std::string line = r.row_text(row).substr(17, 41);
        SCOPED_TRACE("row " + std::to_string(row) + ": " + line);
        // A blank first cell would mean an indented or an empty line; the check rules out both.
        EXPECT_NE(line[0], ' ');
        for (unsigned char ch : line) EXPECT_TRUE(ch >= 0x20 && ch < 0x7F);
    }
}

TEST(TitlePicture, StaysInRows1To21AndColumns0To77InItsCharactersAndColours) {
    auto r = draw(title_picture, title_picture_offset);
    EXPECT_EQ(title_picture.bytes[0], 24) << "the first line feed comes before any cell";
    const std::string allowed_utf8 = "░▒▓█▄▀▌▐■ ";
    std::string allowed;
    // The screen holds CP437 codes, so the allowed glyphs are converted once and each cell is then
    // looked up as a single byte.
    ASSERT_TRUE(utf8_to_cp437(allowed_utf8, allowed));
    const std::set<uint8_t> attributes = {0x03, 0x08, 0x0B, 0x0F, 0x33, 0x38, 0x3B, 0x7B};
    int written = 0;
    for (int row = 0; row < 25; ++row)
        for (int column = 0; column < 80; ++column) {
            SCOPED_TRACE("column " + std::to_string(column) + ", row " + std::to_string(row));
            // Both bytes must still hold the fill. A cell whose character or attribute alone was
            // changed counts as written and goes through the checks below.
            bool untouched =
                r.ch(column, row) == fill_character && r.attr(column, row) == fill_attribute;
            // In this border the decoder may not write at all, not even a blank.
            if (row == 0 || row >= 22 || column > 77) {
                ASSERT_TRUE(untouched);
                continue;
            }
            // Inside the area the picture may leave cells out, so an untouched cell is accepted
            // but not counted.
            if (untouched) continue;
            ++written;
            EXPECT_NE(allowed.find(static_cast<char>(r.ch(column, row))), std::string::npos);
            EXPECT_EQ(attributes.count(r.attr(column, row)), 1u);
        }
    // A large logo, not a sketch.
    EXPECT_GT(written, 1000);
}

// The menu as the start-up leaves it: the image, then the items with item 1 highlighted.
headless::Result menu_with_items() {
    // fresh_screen resets the machine, so it has to come before the console is set up and the
    // choice is stored. The items are drawn last because the menu image covers the same cells.
    fresh_screen();
    init_console();
    program_state.menu_choice = 1;
    draw_crunched(menu_screen, menu_screen_offset);
    draw_menu_items();
    return headless::snapshot();
}

TEST(MenuScreen, ShowsOnlyTheDrawnItemTextsInTheBox) {
    auto r = menu_with_items();
    // These are the texts that draw_menu_items puts up. The second differs from the hidden one in
    // the image, so a hidden text shining through would be noticed.
    const char* items[] = {"1. View MVK.NFO File", "2. View MVK Release List",
                           "3. Full Installation", "4. Exit To Operating System"};
    for (int i = 0; i < 4; ++i) {
        const int row = 6 + i;
        std::string visible;
        // What shows in the box face: a glyph whose foreground differs from the background.
        for (int column = 20; column <= 54; ++column) {
            uint8_t a = r.attr(column, row), ch = r.ch(column, row);
            // The background is masked with 07h to leave out the blink bit. For 33h both colours
            // are 3, so the glyph cannot be seen. FFh is a blank in CP437.
            bool shows = ch != ' ' && ch != 0xFF && (a & 0x0F) != ((a >> 4) & 0x07);
            // A full block hides its background, so the rule above does not fit it. In colour 3,
            // the colour of the box face, it looks like an empty cell and counts as not shown.
            if (ch == 0xDB) shows = (a & 0x0F) != 3;  // a full block shows its foreground
            visible += shows ? static_cast<char>(ch) : ' ';
        }
        // The loop starts at column 20 and the items at column 22, hence the two blanks. The
        // padding to 35 cells, up to column 54, makes any leftover glyph to the right of the text
        // a failure.
        std::string expected = std::string(2, ' ') + items[i];
        expected.resize(35, ' ');
        EXPECT_EQ(visible, expected) << "row " << row;
    }
}

TEST(CreditsPanel, ChangesOnlyItsAreaAndTheMenuScreenBringsEverythingBack) {
    auto before = menu_with_items();
    draw_crunched(credits_panel, credits_panel_offset);
    auto over = headless::snapshot();
    for (int row = 0; row < 25; ++row)
        for (int column = 0; column < 80; ++column) {
            // The rectangle that credits_table covers, shadow included. Its cells may change;
            // every other cell must match the menu.
            if (row >= 4 && row <= 18 && column >= 14 && column <= 60) continue;
            ASSERT_EQ(over.ch(column, row), before.ch(column, row)) << column << "," << row;
            ASSERT_EQ(over.attr(column, row), before.attr(column, row)) << column << "," << row;
        }
    // The image alone is not enough: it overwrites the visible item texts with hidden ones, so the
    // items have to be drawn again after it.
    draw_crunched(menu_screen, menu_screen_offset);
    draw_menu_items();
    EXPECT_EQ(headless::snapshot().video, before.video);
}

TEST(ProgressPanel, LeavesTheDestinationPanelsTopEdgeUnbroken) {
    menu_with_items();
    // The order matters, since the two panels share cells and the later one wins. The progress
    // panel has to lie on top.
    draw_crunched(destination_panel, destination_panel_offset);
    draw_crunched(progress_panel, progress_panel_offset);
    auto r = headless::snapshot();
    EXPECT_EQ(r.ch(15, 14), 0xDA);
    // Columns 15 to 26 come from the destination panel, while 27 and 28 were overwritten by the
    // two edge glyphs in the progress panel's last row. Character and colour must match across
    // that seam.
    for (int column = 15; column <= 28; ++column) {
        EXPECT_EQ(r.attr(column, 14), 0x3F) << column;
        // Column 15 holds the corner, which was checked before the loop.
        if (column > 15) {
            EXPECT_EQ(r.ch(column, 14), 0xC4) << column;
        }
    }
    // The shadow takes over from column 29; right of it the edge goes on.
    EXPECT_EQ(r.attr(29, 14), 0x10);
    // The shadow ends at column 50, so from 51 the destination panel's own edge must still be
    // there, up to its last cell before the corner at 59.
    for (int column = 51; column <= 58; ++column) EXPECT_EQ(r.ch(column, 14), 0xC4) << column;
}

}  // namespace
