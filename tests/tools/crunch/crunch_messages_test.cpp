// crunch as a release maker meets it: control codes, code points it cannot map, colours the
// text screen does not have, art wider than the screen, raw output of any file name.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "machine/host/headless.h"
#include "machine/machine.h"
#include "screen/crunched.h"

namespace {

namespace fs = std::filesystem;

struct ToolRun {
    int exit_code;
    std::string err;
    std::string out;  // the raw image, when there is one
};

class CrunchMessages : public testing::Test {
   protected:
    void SetUp() override {
        dir = fs::temp_directory_path() /
              ("crunch-messages-" + std::to_string(::getpid()) + "-" +
               testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    std::string path(const std::string& name) const { return (dir / name).string(); }
    std::string read(const std::string& name) const {
        std::ifstream in(path(name), std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }

    ToolRun crunch(const std::string& file, const std::string& bytes,
                   const std::string& options = "") const {
        std::ofstream(path(file), std::ios::binary) << bytes;
        fs::remove(path("out.raw"));
        std::string command = std::string(CRUNCH_PATH) + " " + options + " " + path(file) + " " +
                              path("out.raw") + " 2>" + path("err");
        int status = std::system(command.c_str());
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, read("err"), read("out.raw")};
    }

    fs::path dir;
};

// The cell (character, attribute) at column 1 of row 0 after drawing a raw image.
std::pair<int, int> second_cell(const std::string& image) {
    headless::reset({});
    draw_crunched(reinterpret_cast<const uint8_t*>(image.data()), 0,
                  static_cast<uint16_t>(image.size()));
    auto video = headless::snapshot().video;
    return {video[2], video[3]};
}

TEST_F(CrunchMessages, ControlCodesAreRefusedWithTheirGlyphOrKeptOrBlanked) {
    // ♥ is the glyph of 03h, written in a layout or met as a byte in ANSI art or a dump.
    const std::string layout = "key W 3F\nt |a♥b|\na |WWW|\n";
    const std::string ansi =
        "a\x03"
        "b";
    const std::string dump = std::string("a\x3F\x03\x3F", 4) + std::string(156, '\x3F');
    struct Case {
        const char* file;
        std::string bytes;
        const char* width;
    } cases[] = {
        {"heart.scr", layout, ""}, {"heart.ans", ansi, ""}, {"heart.bin", dump, "--width=80"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        ToolRun refused = crunch(c.file, c.bytes, c.width);
        EXPECT_EQ(refused.exit_code, 1);
        EXPECT_NE(refused.err.find("03h is a control code"), std::string::npos) << refused.err;
        EXPECT_NE(refused.err.find("\"♥\" (U+2665)"), std::string::npos) << refused.err;
        EXPECT_NE(refused.err.find("column 1, row 0"), std::string::npos) << refused.err;

        ToolRun kept = crunch(c.file, c.bytes, std::string(c.width) + " --control=keep");
        ASSERT_EQ(kept.exit_code, 0) << kept.err;
        EXPECT_EQ(second_cell(kept.out).first, 0x03);

        ToolRun blanked = crunch(c.file, c.bytes, std::string(c.width) + " --control=blank");
        ASSERT_EQ(blanked.exit_code, 0) << blanked.err;
        EXPECT_EQ(second_cell(blanked.out).first, 0x20);
    }
}

TEST_F(CrunchMessages, RefusesWhatTheScreenCannotShowInPlainWords) {
    struct Case {
        const char* file;
        std::string bytes;
        const char* message;
    } cases[] = {
        {"euro.scr", "key W 3F\nt |a€|\na |WW|\n", "U+20AC is not in code page 437"},
        {"heart-hex.scr", "key W 3F\nt |\xF0\x9F\x92\x96|\na |W|\n", "U+1F496"},
        // Read as plain SGR numbers these would set blink (5) and colours.
        {"c256.ans", "\x1b[38;5;196mX", "256-colour foreground"},
        {"c24.ans", "\x1b[0;48;2;10;20;30mX", "24-bit colour background"},
    };
    for (const Case& c : cases) {
        ToolRun r = crunch(c.file, c.bytes);
        EXPECT_EQ(r.exit_code, 1) << c.file;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.file << ": " << r.err;
    }
}

TEST_F(CrunchMessages, WarnsAboutArtWiderThanTheScreenButCrunchesIt) {
    ToolRun wide = crunch("wide.ans", std::string(100, 'A') + "\r\nB\r\n");
    ASSERT_EQ(wide.exit_code, 0) << wide.err;
    EXPECT_NE(wide.err.find("warning"), std::string::npos);
    EXPECT_NE(wide.err.find("wider than 80 columns (a line of 100 characters from row 0)"),
              std::string::npos)
        << wide.err;
    // The art's SAUCE record may say so too, here 132 columns for character art.
    std::string sauce = "SAUCE00" + std::string(121, '\0');
    sauce[94] = 1;
    sauce[96] = static_cast<char>(132);
    ToolRun declared = crunch("sauce.ans", "AB\r\n\x1A" + sauce);
    ASSERT_EQ(declared.exit_code, 0) << declared.err;
    EXPECT_NE(declared.err.find("SAUCE record says the art is 132 columns wide"), std::string::npos)
        << declared.err;
    // A full row of 80 followed by CR LF is the ordinary case: no word.
    ToolRun full = crunch("full.ans", std::string(80, 'A') + "\r\nB\r\n");
    ASSERT_EQ(full.exit_code, 0) << full.err;
    EXPECT_EQ(full.err, "");
}

// Art as it comes: too many rows counted, a SAUCE width of fewer columns wrapped at, iCE
// colours said to blink.
TEST_F(CrunchMessages, ArtAsItComes) {
    std::string tall;
    for (int row = 0; row < 29; ++row) tall += "row\r\n";
    ToolRun r = crunch("tall.ans", tall);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("the art has 29 rows, the screen 25"), std::string::npos) << r.err;

    // 25 of them taken; rows counted from 0.
    r = crunch("tall.ans", tall, "--rows=4-28 --size");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(crunch("tall.ans", tall, "--rows=0-25").exit_code, 2);

    // 80-column rows without line ends are rows all the same.
    r = crunch("stream.ans", std::string(80 * 25, 'A'));
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");

    std::string sauce = "SAUCE00" + std::string(121, '\0');
    sauce[94] = 1;
    sauce[96] = 40;
    sauce[105] = 1;  // iCE colours
    r = crunch("ice.ans", std::string(80, 'A') + "\x1A" + sauce);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.err.find("iCE colours (bright backgrounds)"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("blink"), std::string::npos) << r.err;
}

TEST_F(CrunchMessages, RawOutputNeedsNoCppName) {
    const std::string layout = "key W 3F\nt |ab|\na |WW|\n";
    ToolRun raw = crunch("title-1.scr", layout);
    EXPECT_EQ(raw.exit_code, 0) << raw.err;
    EXPECT_FALSE(raw.out.empty());
    std::string command = std::string(CRUNCH_PATH) + " " + path("title-1.scr") + " " +
                          path("title.cpp") + " 2>" + path("err");
    int status = std::system(command.c_str());
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_NE(read("err").find("no C++ name; use --name"), std::string::npos);
}

}  // namespace
