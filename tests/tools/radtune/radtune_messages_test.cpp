// radtune's help and the refusals that point at the source line to mend.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;

struct Outcome {
    int exit_code;
    std::string out, err;
};

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

Outcome radtune(const fs::path& dir, const std::string& args) {
    const std::string command =
        "cd '" + dir.string() + "' && '" RADTUNE_PATH "' " + args + " >.out 2>.err";
    const int status = std::system(command.c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, slurp(dir / ".out"), slurp(dir / ".err")};
}

class RadtuneMessages : public testing::Test {
   protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("radtune-messages-" + std::to_string(getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    fs::path dir;
};

TEST_F(RadtuneMessages, HelpTellsTheCommandsAndTheTuneText) {
    Outcome o = radtune(dir, "--help");
    EXPECT_EQ(o.exit_code, 0);
    for (const char* word : {"radtune build", "radtune embed", "instrument N NAME", "order",
                             "pattern N", "channels", "jump N", "OFF"})
        EXPECT_NE(o.out.find(word), std::string::npos) << word;
    EXPECT_EQ(radtune(dir, "").exit_code, 2);
}

TEST_F(RadtuneMessages, RefusalsNameTheLineToMend) {
    const std::string one = "instrument 1 x 00 00 00 00 00 00 00 00 00 00 00\n";
    struct Case {
        std::string source;
        const char* message;
    } cases[] = {
        // An undefined instrument would play as silence: named where it is first used.
        {one + "order 0\npattern 0\n00 | C-4 01 ---\n01 | C-4 02 ---\n02 | D-4 02 ---\n",
         "tune.txt:5: instrument 2 is not defined"},
        {"pattern 0\n00 | C-4 01 ---\n" + one, ""},  // defined after its use: fine
        {one + "order 0\n# more orders\norder 1\npattern 0\n00 | C-4 01 ---\n",
         "tune.txt:4: order entry 1: pattern 1 is not defined"},
        {one + "order 0 jump 5\npattern 0\n00 | C-4 01 ---\n",
         "tune.txt:2: order entry 1: jump 5 points past the order list, which has 2 entries"},
        {one + "pattern 0\n00 | C-4 01 ---\n", "tune.txt: no order list"},
    };
    for (const Case& c : cases) {
        std::string source = c.source;
        if (std::string(c.message).empty()) source += "order 0\n";
        std::ofstream(dir / "tune.txt") << source;
        Outcome o = radtune(dir, "build tune.txt tune.rad");
        if (std::string(c.message).empty()) {
            EXPECT_EQ(o.exit_code, 0) << o.err;
        } else {
            EXPECT_EQ(o.exit_code, 1) << source;
            EXPECT_NE(o.err.find(c.message), std::string::npos) << o.err;
        }
    }
}

}  // namespace

// The engine keeps a note silent on a channel that has had no instrument yet, in the order
// the tune plays; radtune names each such note's line and builds all the same.
TEST_F(RadtuneMessages, WarnsAboutNotesThatStaySilent) {
    const std::string one = "instrument 1 x 00 00 00 00 00 00 00 00 00 00 00\n";
    struct Case {
        std::string rows;
        std::string warned;  // the lines named, "" for none
    } cases[] = {
        {"00 | C-4 01 --- | ...\n01 | D-4 -- --- | E-4 -- ---\n", ":5:"},
        {"00 | --- 01 --- \n01 | C-4 -- ---\n", ""},  // an instrument alone counts
        {"00 | C-4 -- 300\n", ""},                    // a glide's target is not struck
        {"00 | --- -- D05\n03 | C-4 -- ---\n05 | C-4 01 ---\n", ""},  // line 3 is skipped
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rows);
        std::ofstream(dir / "t.txt") << one << "order 0 0\npattern 0\n" << c.rows;
        const Outcome o = radtune(dir, "build t.txt t.rad");
        EXPECT_EQ(o.exit_code, 0) << o.err;
        EXPECT_TRUE(fs::exists(dir / "t.rad"));
        if (c.warned.empty()) {
            EXPECT_EQ(o.err.find("stays silent"), std::string::npos) << o.err;
        } else {
            EXPECT_NE(o.err.find("t.txt" + c.warned + " warning: the note on channel 1 stays"),
                      std::string::npos)
                << o.err;
        }
        fs::remove(dir / "t.rad");
    }
}
