// The crunched image decoder on the headless machine's video memory.
#include "screen/crunched.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "machine/host/headless.h"
#include "machine/machine.h"

namespace {

// The fill pair differs from the character and attribute pairs that the images below write, so a
// cell that still holds it was not touched.
constexpr uint8_t fill_character = 0xB0;
constexpr uint8_t fill_attribute = 0x5A;

// A fresh machine whose every cell is (B0h, 5Ah), so that a cell the image does not name
// shows as untouched.
void fresh_screen() {
    headless::reset({});
    for (uint16_t offset = 0; offset < video_memory_size; offset += 2)
        video_write_cell(offset, fill_character, fill_attribute);
}

// Without a length the whole image is decoded. A smaller one makes the decoder stop early while
// the remaining bytes are still in memory behind it.
headless::Result draw(const std::vector<uint8_t>& image, uint16_t destination,
                      size_t length = SIZE_MAX) {
    if (length == SIZE_MAX) length = image.size();
    draw_crunched(image.data(), destination, static_cast<uint16_t>(length));
    return headless::snapshot();
}

// A cell takes two bytes, character then attribute. Column 15 of row 14 gives (14 * 80 + 15) * 2 =
// 2270.
uint16_t at(int column, int row) {
    return static_cast<uint16_t>((row * 80 + column) * 2);
}

// Every cell outside [first, last] (byte offsets of cells) is as fresh_screen left it.
void expect_untouched_outside(const headless::Result& r, uint16_t first, uint16_t last) {
    // Steps from cell to cell and looks at both bytes. Callers pass first 1 and last 0 to make the
    // range empty, so that every cell must be untouched.
    for (int offset = 0; offset < video_memory_size; offset += 2) {
        if (offset >= first && offset <= last) continue;
        ASSERT_EQ(r.video[offset], fill_character) << "cell at offset " << offset;
        ASSERT_EQ(r.video[offset + 1], fill_attribute) << "cell at offset " << offset;
    }
}

TEST(DrawCrunched, DecodesTheDestinationPanelExampleCellByCell) {
    fresh_screen();
    // 0Fh sets foreground 15 and 13h background 3, which gives 3Fh for the corner DAh. 1Ah, 2Ah,
    // C4h is a run of 43 edge cells, and 00h turns the attribute into 30h. After 18h the next row
    // starts under the corner, and 0Fh brings 3Fh back for the left edge.
    std::vector<uint8_t> image = {0x0F, 0x13, 0xDA, 0x1A, 0x2A, 0xC4, 0x00, 0xBF,
                                  0x13, 0xB2, 0xB2, 0x18, 0x0F, 0xB3, 0x20, 0x00};
    const std::string label = "Destination Directory:";
    image.insert(image.end(), label.begin(), label.end());
    for (uint8_t b : {0x19, 0x13, 0xB3, 0xDB, 0xDB, 0x18}) image.push_back(b);
    // Offset 2270 is column 15 of row 14, where the expected cells begin.
    auto r = draw(image, 2270);

    struct Cell {
        int column, row;
        uint8_t character, attribute;
    };
    std::vector<Cell> expected = {{15, 14, 0xDA, 0x3F}};
    // The run's count byte is 2Ah, 42, and one more cell is written, so 43 cells fill columns 16
    // to 58.
    for (int c = 16; c <= 58; ++c) expected.push_back({c, 14, 0xC4, 0x3F});
    expected.push_back({59, 14, 0xBF, 0x30});
    expected.push_back({60, 14, 0xB2, 0x30});
    expected.push_back({61, 14, 0xB2, 0x30});
    expected.push_back({15, 15, 0xB3, 0x3F});
    expected.push_back({16, 15, 0x20, 0x3F});
    for (int i = 0; i < 22; ++i)
        expected.push_back({17 + i, 15, static_cast<uint8_t>(label[i]), 0x30});
    // The blank run has count 13h, 19, which gives 20 cells, from column 39 right after the 22
    // letters of the label up to column 58.
    for (int c = 39; c <= 58; ++c) expected.push_back({c, 15, 0x20, 0x30});
    expected.push_back({59, 15, 0xB3, 0x30});
    expected.push_back({60, 15, 0xDB, 0x30});
    expected.push_back({61, 15, 0xDB, 0x30});

    // One flag for each of the 80 * 25 cells, so that the loop at the end can demand the fill pair
    // in the cells not listed.
    std::vector<bool> named(2000, false);
    for (const Cell& cell : expected) {
        EXPECT_EQ(r.ch(cell.column, cell.row), cell.character) << cell.column << "," << cell.row;
        EXPECT_EQ(r.attr(cell.column, cell.row), cell.attribute) << cell.column << "," << cell.row;
        named[cell.row * 80 + cell.column] = true;
    }
    for (int i = 0; i < 2000; ++i) {
        if (named[i]) continue;
        ASSERT_EQ(r.video[i * 2], fill_character) << "cell " << i % 80 << "," << i / 80;
        ASSERT_EQ(r.video[i * 2 + 1], fill_attribute) << "cell " << i % 80 << "," << i / 80;
    }
}

// Attribute codes, each image writing one cell "X" after its codes at offset 0.
TEST(DrawCrunched, AttributeCodes) {
    struct Case {
        const char* what;
        std::vector<uint8_t> codes;
        uint8_t attribute;
    } cases[] = {
        {"starts black on black", {}, 0x00},
        {"foreground", {0x0C}, 0x0C},
        {"background", {0x14}, 0x40},
        {"background then foreground", {0x17, 0x09}, 0x79},
        {"foreground keeps the background", {0x13, 0x0F, 0x01}, 0x31},
        {"blink toggles", {0x1B}, 0x80},
        {"blink toggles back", {0x1B, 0x1B}, 0x00},
        {"background keeps blink", {0x1B, 0x12, 0x05}, 0xA5},
        {"foreground keeps blink and background", {0x16, 0x1B, 0x0E, 0x03}, 0xE3},
        {"codes 28 to 31 do nothing", {0x0A, 0x1C, 0x1D, 0x1E, 0x1F}, 0x0A},
    };
    // Codes 0 to 15 replace the low four bits, 16 to 23 replace the background bits and 27 flips
    // bit 7, each leaving the other bits alone. For 1Bh, 12h, 05h the attribute goes 80h, A0h,
    // A5h.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fresh_screen();
        std::vector<uint8_t> image = c.codes;
        image.push_back('X');
        auto r = draw(image, 0);
        EXPECT_EQ(r.ch(0, 0), 'X');
        EXPECT_EQ(r.attr(0, 0), c.attribute);
        expect_untouched_outside(r, 0, 0);
    }
}

TEST(DrawCrunched, RunsWriteCountPlusOneCells) {
    struct Case {
        std::vector<uint8_t> image;
        int cells;
        uint8_t character;
    } cases[] = {
        {{0x19, 0x00}, 1, ' '},          {{0x19, 0x04}, 5, ' '},   {{0x1A, 0x00, '#'}, 1, '#'},
        {{0x1A, 0xFF, 0xDB}, 256, 0xDB}, {{0x19, 0xFF}, 256, ' '},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cells);
        fresh_screen();
        // The leading colour code makes the expected attribute 02h, so a run that ignored the
        // current attribute would be noticed.
        std::vector<uint8_t> image = {0x02};
        image.insert(image.end(), c.image.begin(), c.image.end());
        auto r = draw(image, at(10, 3));
        // The run flows on past column 79 into the next row.
        for (int i = 0; i < c.cells; ++i) {
            // The start is cell 250. A run of 256 reaches cell 505, column 25 of row 6, so the
            // longest cases cross several row ends. The count byte FFh means 256, which no longer
            // fits in 8 bits.
            uint16_t cell = at(10, 3) / 2 + i;
            ASSERT_EQ(r.video[cell * 2], c.character) << i;
            ASSERT_EQ(r.video[cell * 2 + 1], 0x02) << i;
        }
        expect_untouched_outside(r, at(10, 3), at(10, 3) + (c.cells - 1) * 2);
    }
}

TEST(DrawCrunched, LineFeedReturnsToTheDestinationColumn) {
    fresh_screen();
    // The row start is column 27, not column 0. Two line feeds in a row leave row 7 empty and put
    // "ef" on row 8.
    auto r = draw({0x07, 'a', 'b', 'c', 0x18, 'd', 0x18, 0x18, 'e', 'f', 0x18}, at(27, 5));
    EXPECT_EQ(r.row_text(5).substr(27, 3), "abc");
    EXPECT_EQ(r.ch(27, 6), 'd');
    EXPECT_EQ(r.ch(28, 6), fill_character);
    EXPECT_EQ(r.ch(27, 7), fill_character);  // an empty line names no cell
    EXPECT_EQ(r.row_text(8).substr(27, 2), "ef");
    EXPECT_EQ(r.ch(27, 9), fill_character);  // the final line feed writes nothing
    EXPECT_EQ(r.attr(28, 8), 0x07);
}

TEST(DrawCrunched, LengthZeroAndLengthCuts) {
    struct Case {
        const char* what;
        std::vector<uint8_t> image;
        size_t length;
        int cells_written;
    } cases[] = {
        {"length 0 writes nothing", {'A', 'B'}, 0, 0},
        {"only the counted bytes", {'A', 'B', 'C'}, 2, 2},
        {"blank run without its count ends the image", {'A', 0x19, 0x05}, 2, 1},
        {"character run without its character ends the image", {'A', 0x1A, 0x05, 'x'}, 3, 1},
        {"character run without both operands ends the image", {'A', 0x1A, 0x05, 'x'}, 2, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fresh_screen();
        auto r = draw(c.image, at(0, 1), c.length);
        // The plain characters come first in each image and take one cell each, so the image bytes
        // themselves are the expected characters. In the cut-off runs the missing operands do
        // exist in the vector, but beyond the given length, and the decoder must not use them.
        for (int i = 0; i < c.cells_written; ++i) EXPECT_EQ(r.ch(i, 1), c.image[i]);
        if (c.cells_written == 0)
            expect_untouched_outside(r, 1, 0);
        else
            expect_untouched_outside(r, at(0, 1), at(c.cells_written - 1, 1));
    }
}

TEST(DrawCrunched, ClipsAtTheLastScreenCell) {
    // A 256-cell run from row 24, column 70: only the ten cells up to the last one land.
    fresh_screen();
    // The run starts at offset 3980 and the last cell is at 3998, so ten cells fit. The other 246
    // must be dropped without moving to the top of the screen.
    auto r = draw({0x0E, 0x1A, 0xFF, '*'}, at(70, 24));
    for (int c = 70; c < 80; ++c) EXPECT_EQ(r.ch(c, 24), '*');
    expect_untouched_outside(r, at(70, 24), at(79, 24));

    // Line feeds past the bottom, single cells and runs: nothing lands, nothing wraps round.
    fresh_screen();
    // The second line feed leads to row 25, below the screen. From there on the single cells and
    // the run of 17 blanks must all be dropped.
    r = draw({0x0E, 'a', 0x18, 'b', 0x18, 'c', 0x19, 0x10, 0x18, 'd'}, at(5, 23));
    EXPECT_EQ(r.ch(5, 23), 'a');
    EXPECT_EQ(r.ch(5, 24), 'b');
    expect_untouched_outside(r, at(5, 23), at(5, 24));

    // A destination beyond the screen writes nothing at all.
    for (uint16_t destination : {uint16_t{4000}, uint16_t{3999}, uint16_t{0xFFFF}}) {
        fresh_screen();
        r = draw({0x1A, 0xFF, '*', 'z'}, destination);
        expect_untouched_outside(r, 1, 0);
    }
}

}  // namespace
