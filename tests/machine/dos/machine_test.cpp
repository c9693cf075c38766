// The DOS machine layer's calls on the real thing: MACHTEST.EXE runs them in dosbox and
// reports each result; here they are checked against what DOS and the BIOS must give.
#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "tests/machine/dos/dosbox_run.h"

namespace {

TEST(DosMachine, CallsGiveTheDosResults) {
    dosbox::Folder folder;
    dosbox::Options options;
    options.commands = {"VECCHK S", "MACHTEST", "VECCHK C"};
    dosbox::Result r = folder.run(options);
    ASSERT_EQ(r.command_codes.size(), 3u) << r.log;
    EXPECT_EQ(r.command_codes[1], 200) << "the division error ends with code 200";
    EXPECT_EQ(r.command_codes[2], 0) << "the vectors are back after that end";
    EXPECT_FALSE(r.illegal_access()) << "the waits ask the BIOS only what it can take:\n" << r.log;

    auto text = folder.read("MACHTEST.TXT");
    ASSERT_TRUE(text) << r.log;
    std::map<std::string, std::string> got;
    std::istringstream lines(*text);
    std::string line;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        auto eq = line.find('=');
        if (eq != std::string::npos) got[line.substr(0, eq)] = line.substr(eq + 1);
    }

    const std::map<std::string, std::string> expected = {
        // files and handles
        {"create", "0"},
        {"write", "0"},
        {"written", "5"},
        {"seek_end", "0"},
        {"end_position", "5"},
        {"read_back", "ell"},
        {"close", "0"},
        {"close_again", "6"},
        {"open_missing", "2"},
        {"open_missing_dir", "3"},
        {"open_nul", "0"},
        {"force_duplicate", "0"},
        // directories and drives
        {"mkdir_nested", "3"},
        {"mkdir", "0"},
        {"mkdir_again", "5"},
        {"chdir", "0"},
        {"cwd", "NEWA"},
        {"chdir_missing", "3"},
        {"cwd_root", ""},
        {"drive", "2"},
        {"drive_after_bad_set", "2"},
        // video memory and BIOS video
        {"cell_char", "77"},
        {"cell_attr", "30"},
        {"last_byte", "79"},
        {"outside_read", "0"},
        {"half_outside_cell", "79"},
        {"video_mode", "3"},
        {"cursor_shape", "1543"},
        {"cursor_position", "1290"},
        // the program's handlers
        {"own_00", "1"},
        {"own_1b", "1"},
        {"own_23", "1"},
        {"own_24", "1"},
        {"break_after_1b", "1"},
        {"read_key_on_break", "0"},
        {"break_cleared", "0"},
        {"break_after_23", "1"},
        {"critical_action", "3"},
        {"critical_code", "2"},
        {"critical_result", "152"},
        {"after_critical", "2"},
        {"swapped_1b_back", "1"},
        {"swapped_1b_ours", "1"},
        // the timer entry: the service sending its own EOI keeps the BIOS clock from running
        {"own_eoi_ticks", "0"},
        // programs
        {"exec", "0"},
        {"child_exit", "0"},
        {"exec_resident", "0"},
        {"child_exit_resident", "768"},  // AH 3 kept with AL 0
        {"exec_normal", "0"},
        {"child_exit_normal", "0"},
        {"exec_missing", "2"},
        {"dividing", "1"},
        {"divide_error", "1"},
    };
    for (const auto& [name, value] : expected) {
        EXPECT_EQ(got[name], value) << name;
    }
    EXPECT_EQ(got.count("quotient"), 0u);

    // 550 ms are about ten BIOS ticks; a chaining service runs once per tick, and the BIOS
    // clock goes on as before.
    for (const char* name : {"delay_550_ticks", "chained_calls", "chained_ticks"}) {
        int v = std::atoi(got[name].c_str());
        EXPECT_GE(v, 8) << name;
        EXPECT_LE(v, 12) << name;
    }
    EXPECT_NEAR(std::atoi(got["chained_calls"].c_str()), std::atoi(got["chained_ticks"].c_str()),
                1);

    EXPECT_EQ(folder.read("DUP.TXT"), "into the file");
    auto child = folder.read("MEMINFO.TXT");
    ASSERT_TRUE(child);
    EXPECT_NE(child->find("tail=126 "), std::string::npos) << *child;
}

}  // namespace
