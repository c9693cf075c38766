// Child programs on the host machine: argument splitting without a shell, exit codes, output
// to the console or to where handle 1 was sent, the timer going on meanwhile.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "machine/host/headless.h"
#include "machine/host/host_internal.h"
#include "machine/machine.h"
#include "tests/support/temp_folder.h"

namespace {

std::vector<uint8_t> tail_of(const std::string& text) {
    std::vector<uint8_t> tail(text.size() + 2);
    tail[0] = static_cast<uint8_t>(text.size());
    for (size_t i = 0; i < text.size(); ++i) tail[1 + i] = static_cast<uint8_t>(text[i]);
    tail[text.size() + 1] = 0x0D;
    return tail;
}

class Exec : public ::testing::Test {
   protected:
    void SetUp() override {
        headless::Options options;
        options.directory = dir;
        headless::reset(options);
    }
    void TearDown() override { (void)!chdir("/"); }
    uint16_t exec(const std::string& tail) {
        std::vector<uint8_t> t = tail_of(tail);
        return dos_exec(HOST_CHILD, t.data());
    }
    std::string file_text(const std::string& name) {
        std::ifstream in(dir + "/" + name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    TempFolder temp{"mvk-exec"};
    std::string dir = temp.string();
};

TEST_F(Exec, TailIsSplitAsDosStartUpCodeDoesAndNoShellSeesIt) {
    struct Case {
        std::string tail, args;
    } cases[] = {
        {"a b", "[a]\n[b]\n"},
        {"  a \t b  ", "[a]\n[b]\n"},
        {"", ""},
        {"\"a b\" c", "[a b]\n[c]\n"},
        {"x\"y z\"w", "[xy zw]\n"},
        {"\"\"", "[]\n"},
        {"\\\"q\\\"", "[\"q\"]\n"},
        {"C:\\DEST\\ back\\slash", "[C:\\DEST\\]\n[back\\slash]\n"},
        {"$(touch pwned) `touch pwned` ;touch pwned |x >y *",
         "[$(touch]\n[pwned)]\n"
         "[`touch]\n[pwned`]\n[;touch]\n[pwned]\n[|x]\n[>y]\n[*]\n"},
    };
    std::string expected;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tail);
        ASSERT_EQ(exec(c.tail), 0);
        EXPECT_EQ(dos_child_exit_code(), 0);
        expected += c.args;
        EXPECT_EQ(headless::snapshot().stdout_bytes, expected);
    }
    EXPECT_NE(access((dir + "/pwned").c_str(), F_OK), 0);
    EXPECT_NE(access((dir + "/y").c_str(), F_OK), 0);
}

TEST_F(Exec, ExitCodesAndFailures) {
    ASSERT_EQ(exec("exit=7"), 0);
    EXPECT_EQ(dos_child_exit_code(), 7);
    ASSERT_EQ(exec("crash"), 0);
    EXPECT_EQ(dos_child_exit_code(), 255);  // a signal death

    std::ofstream(dir + "/plain.exe") << "not a program\n";
    std::ofstream(dir + "/script.exe") << "no interpreter line\n";
    chmod((dir + "/script.exe").c_str(), 0755);
    mkdir((dir + "/folder.exe").c_str(), 0755);
    const uint8_t empty[] = {0, 0x0D};
    EXPECT_EQ(dos_exec("missing.exe", empty), 2);
    EXPECT_EQ(dos_exec("nodir\\x.exe", empty), 3);
    EXPECT_EQ(dos_exec("PLAIN.EXE", empty), 5);
    EXPECT_EQ(dos_exec("folder.exe", empty), 5);
    EXPECT_EQ(dos_exec("Script.Exe", empty), 11);
}

TEST_F(Exec, ChildOutputOnTheConsoleIsDrawnAndRecorded) {
    bios_set_cursor_position(24, 0);
    ASSERT_EQ(exec("one two"), 0);
    headless::Result r = headless::snapshot();
    EXPECT_EQ(r.stdout_bytes, "[one]\n[two]\n");
    // Each LF of a POSIX program is a line end: the text scrolled up from the last row.
    EXPECT_EQ(r.row_text(22).substr(0, 6), "[one] ");
    EXPECT_EQ(r.row_text(23).substr(0, 6), "[two] ");
    EXPECT_EQ(r.cursor_row, 24);
    EXPECT_EQ(r.cursor_column, 0);

    ASSERT_EQ(exec("err=oops"), 0);
    r = headless::snapshot();
    EXPECT_EQ(r.stderr_bytes, "oops");
    std::string screen(r.video.begin(), r.video.end());
    EXPECT_NE(screen.find("o\x07o\x07p\x07s"), std::string::npos);
}

TEST_F(Exec, HandleOneSentElsewhereIsInheritedByTheChild) {
    uint16_t file, done;
    ASSERT_EQ(dos_create("out.txt", 0, &file), 0);
    ASSERT_EQ(dos_force_duplicate(file, stdout_handle), 0);
    dos_close(file);
    ASSERT_EQ(dos_write(stdout_handle, "own ", 4, &done), 0);
    ASSERT_EQ(exec("to file"), 0);

    ASSERT_EQ(dos_create("nul", 0, &file), 0);
    ASSERT_EQ(dos_force_duplicate(file, stdout_handle), 0);
    dos_close(file);
    ASSERT_EQ(exec("to nul"), 0);

    uint16_t con;
    ASSERT_EQ(dos_open("CON", open_write, &con), 0);
    ASSERT_EQ(dos_force_duplicate(con, stdout_handle), 0);
    dos_close(con);
    ASSERT_EQ(exec("back"), 0);

    EXPECT_EQ(file_text("out.txt"), "own [to]\n[file]\n");
    headless::Result r = headless::snapshot();
    EXPECT_EQ(r.stdout_bytes, "[back]\n");
    EXPECT_EQ(r.row_text(0).substr(0, 7), "[back] ");
}

TEST_F(Exec, TimerTicksWhileTheChildRuns) {
    uint32_t before = headless::snapshot().bios_ticks;
    ASSERT_EQ(exec("sleep=400"), 0);
    uint32_t ticks = headless::snapshot().bios_ticks - before;
    EXPECT_GE(ticks, 6u);  // 400 ms at 18.2 Hz is 7 ticks
    EXPECT_LE(ticks, 40u);
}

TEST_F(Exec, CtrlBreakGoesToTheProgramOrToTheRunningChild) {
    install_program_vectors();
    host_raise_break();
    EXPECT_TRUE(break_pending());
    clear_break();

    // Around a child the start-up handlers are in force: the break stops the child.
    swap_program_vectors();
    std::thread typist([] {
        while (host_running_child() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        host_raise_break();
    });
    ASSERT_EQ(exec("sleep=5000 exit=3"), 0);
    typist.join();
    swap_program_vectors();
    EXPECT_EQ(dos_child_exit_code(), child_ended_by_ctrl_c << 8 | 255);
    EXPECT_FALSE(break_pending());
    host_raise_break();
    EXPECT_TRUE(break_pending());
}

}  // namespace
