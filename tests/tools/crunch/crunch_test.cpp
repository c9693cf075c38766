// The crunch tool, run as a program on real files; what it writes is drawn by the real decoder.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "machine/host/headless.h"
#include "machine/machine.h"
#include "screen/crunched.h"
#include "tests/support/temp_folder.h"

namespace {

namespace fs = std::filesystem;

struct ToolRun {
    int exit_code;
    std::string err;
};

class Crunch : public testing::Test {
   protected:
    std::string path(const std::string& name) const { return (dir / name).string(); }

    void write(const std::string& name, const std::string& bytes) const {
        std::ofstream(path(name), std::ios::binary) << bytes;
    }
    std::string read(const std::string& name) const {
        std::ifstream in(path(name), std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }

    ToolRun crunch(const std::string& args) const {
        std::string command =
            std::string(CRUNCH_PATH) + " " + args + " >/dev/null 2>" + path("err");
        int status = std::system(command.c_str());
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, read("err")};
    }

    // Crunches to raw bytes, asserting success.
    std::vector<uint8_t> crunched(const std::string& args) const {
        ToolRun r = crunch(args + " " + path("out.raw"));
        EXPECT_EQ(r.exit_code, 0) << r.err;
        std::string s = read("out.raw");
        return std::vector<uint8_t>(s.begin(), s.end());
    }

    TempFolder temp{"mvk-crunch"};
    fs::path dir = temp.path();
};

// Draws an image on a screen of ('x', 5Ah) cells and returns the video memory.
std::array<uint8_t, 4000> decode(const std::vector<uint8_t>& image, uint16_t destination) {
    headless::reset({});
    for (uint16_t offset = 0; offset < video_memory_size; offset += 2)
        video_write_cell(offset, 'x', 0x5A);
    draw_crunched(image.data(), destination, static_cast<uint16_t>(image.size()));
    return headless::snapshot().video;
}

TEST_F(Crunch, ReproducesTheDestinationPanelExampleAndItsLength) {
    auto bytes = crunched(std::string(LAYOUT_DIR) + "/destination_panel.scr");
    // The example's first two lines, without its repeated background code (13h before the
    // shade cells), which changes nothing and which an encoder that emits colour codes only
    // where the colour changes leaves out.
    std::vector<uint8_t> expected = {0x0F, 0x13, 0xDA, 0x1A, 0x2A, 0xC4, 0x00, 0xBF,
                                     0xB2, 0xB2, 0x18, 0x0F, 0xB3, 0x20, 0x00};
    for (char c : std::string("Destination Directory:")) expected.push_back(c);
    for (uint8_t b : {0x19, 0x13, 0xB3, 0xDB, 0xDB, 0x18}) expected.push_back(b);
    ASSERT_GE(bytes.size(), expected.size());
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + expected.size()), expected);
    EXPECT_LE(bytes.size(), 74u);
}

TEST_F(Crunch, MeetsTheStoredLengths) {
    for (auto [name, stored] : {std::pair<const char*, size_t>{"menu_screen", 363},
                                {"destination_panel", 74},
                                {"progress_panel", 85}}) {
        EXPECT_LE(crunched(std::string(LAYOUT_DIR) + "/" + name + ".scr").size(), stored) << name;
    }
}

TEST_F(Crunch, RoundTripsARawDumpCellForCell) {
    // Runs of blanks and of other characters around every run limit (1, 2, 3, 4, 256, 257),
    // attribute changes of foreground, background and blink alone and together.
    std::mt19937 random(1996);
    std::string dump;
    const int lengths[] = {1, 2, 3, 4, 5, 255, 256, 257, 300};
    size_t k = 0;
    while (dump.size() < 4000) {
        uint8_t ch = random() % 3 == 0 ? 0x20 : static_cast<uint8_t>(0x20 + random() % 0xE0);
        uint8_t attr = static_cast<uint8_t>(random());
        int n = lengths[k++ % 9];
        for (int i = 0; i < n && dump.size() < 4000; ++i) {
            dump.push_back(static_cast<char>(ch));
            dump.push_back(static_cast<char>(attr));
        }
    }
    write("screen.bin", dump);
    auto bytes = crunched(path("screen.bin"));
    auto video = decode(bytes, 0);
    EXPECT_EQ(std::string(video.begin(), video.end()), dump);
}

TEST_F(Crunch, DrawsANarrowDumpAtItsPlaceAndNothingBesideIt) {
    // 3 rows of 5 cells at column 70, row 20: line feeds return to column 70.
    std::string dump;
    for (int i = 0; i < 15; ++i) {
        dump.push_back(static_cast<char>('A' + i));
        dump.push_back(static_cast<char>(0x10 + i));
    }
    write("box.bin", dump);
    auto bytes = crunched("--at=70,20 --width=5 " + path("box.bin"));
    auto video = decode(bytes, (20 * 80 + 70) * 2);
    for (int row = 0; row < 25; ++row)
        for (int column = 0; column < 80; ++column) {
            int offset = (row * 80 + column) * 2;
            bool inside = row >= 20 && row < 23 && column >= 70 && column < 75;
            int i = (row - 20) * 5 + (column - 70);
            ASSERT_EQ(video[offset], inside ? 'A' + i : 'x') << column << "," << row;
            ASSERT_EQ(video[offset + 1], inside ? 0x10 + i : 0x5A) << column << "," << row;
        }
}

TEST_F(Crunch, RoundTripsAnsiArt) {
    // Row 0: red on blue, then bold white blinking; a full row of 80 shades followed by CR LF
    // takes one row only; cursor forward leaves blanks in the attribute of the clear; a
    // reset; 1Ah ends the art before the bytes after it.
    std::string ans = "\x1b[0;31;44mAB\x1b[1;37;5mC\r\n";
    ans += "\x1b[0;36m" + std::string(80, '\xB1') + "\r\n";
    ans += "\x1b[2Cz\x1b[42;30mq\x1b[0m\r\n";
    ans += "end\x1A\x1b[31mnot drawn";
    write("art.ans", ans);
    auto bytes = crunched(path("art.ans"));
    auto video = decode(bytes, 0);
    auto cell = [&](int column, int row) {
        int o = (row * 80 + column) * 2;
        return std::make_pair(static_cast<int>(video[o]), static_cast<int>(video[o + 1]));
    };
    using P = std::pair<int, int>;
    EXPECT_EQ(cell(0, 0), P('A', 0x14));
    EXPECT_EQ(cell(1, 0), P('B', 0x14));
    EXPECT_EQ(cell(2, 0), P('C', 0x9F));
    EXPECT_EQ(cell(3, 0), P(' ', 0x07));
    EXPECT_EQ(cell(79, 0), P(' ', 0x07));
    for (int column = 0; column < 80; ++column) EXPECT_EQ(cell(column, 1), P(0xB1, 0x03));
    EXPECT_EQ(cell(0, 2), P(' ', 0x07));
    EXPECT_EQ(cell(2, 2), P('z', 0x03));
    EXPECT_EQ(cell(3, 2), P('q', 0x20));
    EXPECT_EQ(cell(4, 2), P(' ', 0x07));
    EXPECT_EQ(cell(0, 3), P('e', 0x07));
    EXPECT_EQ(cell(3, 3), P(' ', 0x07));
    // The image ends with the last row drawn on.
    EXPECT_EQ(cell(0, 4), P('x', 0x5A));
}

TEST_F(Crunch, WritesCppThatDefinesTheImage) {
    write("panel.scr",
          "image tiny_panel\nat 2 1\nkey W 3F\nt |┌─┐|\na |WWW|\nt ||\na ||\nt |│|\na |W|\n");
    ToolRun r = crunch(path("panel.scr") + " " + path("tiny.cpp"));
    ASSERT_EQ(r.exit_code, 0) << r.err;
    std::string cpp = read("tiny.cpp");
    EXPECT_NE(cpp.find("extern const CrunchedImage tiny_panel;"), std::string::npos);
    // ┌─┐ (no run for three cells), two line feeds past the empty row, │, the last line feed.
    EXPECT_NE(cpp.find("0x0F, 0x13, 0xDA, 0xC4, 0xBF, 0x18, 0x18, 0xB3, 0x18,"), std::string::npos)
        << cpp;
    EXPECT_NE(cpp.find("tiny_panel_bytes, 9}"), std::string::npos) << cpp;
}

TEST_F(Crunch, RejectsBadInputWithAMessageAndExitCode1) {
    struct Case {
        const char* file;
        std::string text;
        const char* message;
    } cases[] = {
        {"a.scr", "key W 3F\nt |ab|\na |WQ|\n", "not defined"},
        {"b.scr", "key W 3F\nt |abc|\na |WW|\n", "fewer attribute keys"},
        {"c.scr", "at 79 0\nkey W 3F\nt |ab|\na |WW|\n", "past column 79"},
        {"d.scr", "at 0 24\nkey W 3F\nt |a|\na |W|\nt |b|\na |W|\n", "below"},
        {"e.scr", "key W 3F\nt |a€|\na |WW|\n", "not in code page 437"},
        {"f.scr", "key W 3F\nt |a|\n", "no \"a\" line"},
        {"g.bin", std::string("\x01\x07", 2) + std::string(158, ' '), "cannot be drawn"},
        {"h.bin", "abc", "whole rows"},
        {"i.ans", "\x1b[31", "escape sequence"},
    };
    for (const Case& c : cases) {
        write(c.file, c.text);
        ToolRun r = crunch(path(c.file) + " " + path("out.raw"));
        EXPECT_EQ(r.exit_code, 1) << c.file;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.file << ": " << r.err;
    }
    EXPECT_EQ(crunch(path("missing.scr") + " " + path("out.raw")).exit_code, 1);
}

TEST_F(Crunch, AnswersUsageErrorsWithExitCode2) {
    write("a.txt", "");
    for (std::string args : {std::string(""), path("a.txt") + " " + path("o"),
                             std::string("--bogus a b"), std::string("--width=81 a.bin b")}) {
        ToolRun r = crunch(args);
        EXPECT_EQ(r.exit_code, 2) << args;
        EXPECT_NE(r.err.find("usage: crunch"), std::string::npos) << args;
    }
    EXPECT_EQ(crunch("--help").exit_code, 0);
}

}  // namespace
