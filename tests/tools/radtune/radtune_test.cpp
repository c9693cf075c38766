// radtune, the tune builder for release makers, run as a program on files in a temporary
// directory: the module it writes for a small source, its embedding, and its refusals.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/temp_folder.h"

namespace {

struct Outcome {
    int exit_code;
    std::string message;
};

// Runs the real program in a folder of its own for each test. The helpers take bare file names and
// put the folder in front, so a test never writes full paths.
class Radtune : public ::testing::Test {
   protected:
    std::string path(const std::string& name) const { return dir_ + "/" + name; }
    void write(const std::string& name, const std::string& text) const {
        std::ofstream(path(name), std::ios::binary) << text;
    }
    std::vector<uint8_t> read(const std::string& name) const {
        std::ifstream in(path(name), std::ios::binary);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
    }
    Outcome run(const std::string& mode, const std::string& in, const std::string& out) const {
        const std::string command = std::string(RADTUNE_PATH) + " " + mode + " " + path(in) + " " +
                                    path(out) + " 2>" + path("stderr");
        const int status = std::system(command.c_str());
        // std::system returns only after the program has ended, so the message is complete here.
        const std::vector<uint8_t> err = read("stderr");
        return {WEXITSTATUS(status), std::string(err.begin(), err.end())};
    }
    // Declared before dir_, which is initialized from it, and kept as a member so that the folder
    // lasts as long as the test.
    TempFolder temp_{"mvk-radtune"};
    std::string dir_ = temp_.string();
};

}  // namespace

TEST_F(Radtune, BuildsTheModuleTheSourceDescribes) {
    // The source covers the less obvious rules: the blanks kept in a description, columns mapped
    // to channels out of order by "channels 3 0", and a last line with nothing in it.
    write("tune.txt",
          "# a comment\n"
          "description Hi\n"
          "description   x\n"
          "slow-timer yes\n"
          "speed 4\n"
          "instrument 2 lead 01 02 03 04 05 06 07 08 09 0A 0B\n"
          "order 0 jump 0\n"
          "pattern 0\n"
          "channels 3 0\n"
          "00 | C-4 02 ---   | C#4 -- A55\n"
          "05 | OFF -- ---   | ...\n"
          "07 | ...          |\n");
    ASSERT_EQ(run("build", "tune.txt", "tune.rad").exit_code, 0);
    // The signature is exactly 16 characters; copying up to sig + 16 leaves out the literal's
    // final zero.
    const char* sig = "RAD by REALiTY!!";
    std::vector<uint8_t> expected(sig, sig + 16);
    // C4h is 80h for a description, 40h for the slow timer and 4 for the speed. In the description
    // 01h ends a line and 02h stands for two blanks. The instrument's name is not stored. The
    // order list has two entries, pattern 0 and 80h, a jump to entry 0.
    const std::vector<uint8_t> rest = {
        0x10, 0xC4,                                                   // version, flags
        'H',  'i',  0x01, 0x02, 'x', 0x00,                            // description, two blanks
        0x02, 1,    2,    3,    4,   5,    6, 7, 8, 9, 10, 11, 0x00,  // instrument 2, end
        0x02, 0x00, 0x80,                                             // order list
    };
    expected.insert(expected.end(), rest.begin(), rest.end());
    // The table of 32 two-byte pattern offsets takes 64 bytes. With 40 bytes before it, pattern 0
    // starts at 104, stored low byte first as 68h 00h; the other 31 offsets stay zero, for
    // patterns that do not exist.
    const size_t pattern = expected.size() + 64;
    expected.push_back(static_cast<uint8_t>(pattern));
    expected.push_back(static_cast<uint8_t>(pattern >> 8));
    expected.resize(pattern, 0);
    const std::vector<uint8_t> lines = {
        0x00, 0x00, 0x41, 0x0A, 55, 0x83, 0x3C, 0x20,  // line 0: channel 0, then channel 3
        0x85, 0x83, 0x0F, 0x00,                        // line 5, the last: key off
    };
    expected.insert(expected.end(), lines.begin(), lines.end());
    EXPECT_EQ(read("tune.rad"), expected);

    ASSERT_EQ(run("embed", "tune.rad", "tune.cpp").exit_code, 0);
    const std::vector<uint8_t> cpp = read("tune.cpp");
    const std::string text(cpp.begin(), cpp.end());
    // The first four bytes spell "RAD " in hex, which also fixes the layout of the array's text.
    EXPECT_NE(text.find("const uint8_t music_module[] = {\n    0x52, 0x41, 0x44, 0x20,"),
              std::string::npos);
    EXPECT_NE(
        text.find("const uint16_t music_module_size = " + std::to_string(expected.size()) + ";"),
        std::string::npos);
}

TEST_F(Radtune, RefusesWithTheLineAndTheReason) {
    // The number in a message is the source line, counted from 1. D-8 is refused because it would
    // need octave 8 and the format has three bits for the octave. The undefined pattern is
    // reported at the order line that names it.
    struct Case {
        const char* source;
        const char* message;
    } cases[] = {
        {"order 0\npattern 0\n00 | A-4 01 G12\n", ":3: bad effect"},
        {"order 0\npattern 0\n00 | D-8 01 ---\n", ":3: note out of range"},
        {"order 0\npattern 0\n05 | A-4 01 ---\n03 | A-4 01 ---\n", ":4: lines must ascend"},
        {"order 0\npattern 0\n00 | A-4 01 --- | A-4 01 ---\nchannels 1 1\n01 | A-4 01 --- | A-4 01 "
         "---\n",
         ":5: a channel twice"},
        {"speed 40\n", ":1: bad speed"},
        {"instrument 1 x 00\n", ":1: instrument N NAME and eleven hex bytes"},
        {"order 3\n", ":1: order entry 0: pattern 3 is not defined"},
        {"pattern 0\n00 | A-4 01 ---\norder jump 0 0\n", "first order entry cannot be a jump"},
        {"frobnicate\n", ":1: unknown statement"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        write("bad.txt", c.source);
        const Outcome o = run("build", "bad.txt", "bad.rad");
        EXPECT_EQ(o.exit_code, 1);
        EXPECT_NE(o.message.find(c.message), std::string::npos) << o.message;
    }
    // embed takes a finished module, so the content has to be checked, not the file's ending: this
    // one is named .rad but lacks the signature.
    write("not.rad", "RIFF....WAVEfmt and then some more bytes");
    const Outcome o = run("embed", "not.rad", "not.cpp");
    EXPECT_EQ(o.exit_code, 1);
    EXPECT_NE(o.message.find("is not a RAD 1.0 module"), std::string::npos);
}
