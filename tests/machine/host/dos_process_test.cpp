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

// A DOS command tail is a length byte, the text, and a closing 0Dh that the length leaves out: "a
// b" becomes 3, 'a', ' ', 'b', 0Dh. The length must fit one byte, so the text may have at most 255
// characters.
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
    // Runs before the fixture's members are destroyed, so the process is out of the temporary
    // folder by the time `temp` goes.
    void TearDown() override { (void)!chdir("/"); }
    // The result tells whether the program could be started, 0 for success; how it ended is asked
    // separately with dos_child_exit_code().
    uint16_t exec(const std::string& tail) {
        std::vector<uint8_t> t = tail_of(tail);
        return dos_exec(HOST_CHILD, t.data());
    }
    std::string file_text(const std::string& name) {
        std::ifstream in(dir + "/" + name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // Must stay ahead of `dir`, which is initialised from it: members are built in the order of
    // declaration.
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
    // The machine is reset once per test, not per case, so the recorded output grows and each case
    // adds its arguments to what the earlier ones printed.
    std::string expected;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tail);
        ASSERT_EQ(exec(c.tail), 0);
        EXPECT_EQ(dos_child_exit_code(), 0);
        expected += c.args;
        EXPECT_EQ(headless::snapshot().stdout_bytes, expected);
    }
    // With a shell in between, a `touch` would have left pwned behind and the redirection would
    // have left y.
    EXPECT_NE(access((dir + "/pwned").c_str(), F_OK), 0);
    EXPECT_NE(access((dir + "/y").c_str(), F_OK), 0);
}

TEST_F(Exec, ExitCodesAndFailures) {
    ASSERT_EQ(exec("exit=7"), 0);
    EXPECT_EQ(dos_child_exit_code(), 7);
    ASSERT_EQ(exec("crash"), 0);
    EXPECT_EQ(dos_child_exit_code(), 255);  // a signal death

    // The stream creates the file without execute permission, hence 5, access denied, below.
    // script.exe gets that permission but has no format the system can load, hence 11.
    std::ofstream(dir + "/plain.exe") << "not a program\n";
    std::ofstream(dir + "/script.exe") << "no interpreter line\n";
    chmod((dir + "/script.exe").c_str(), 0755);
    mkdir((dir + "/folder.exe").c_str(), 0755);
    const uint8_t empty[] = {0, 0x0D};
    EXPECT_EQ(dos_exec("missing.exe", empty), 2);
    EXPECT_EQ(dos_exec("nodir\\x.exe", empty), 3);
    // Getting 5 and not 2 also shows that the lookup ignores case, as the file on disk is
    // plain.exe.
    EXPECT_EQ(dos_exec("PLAIN.EXE", empty), 5);
    EXPECT_EQ(dos_exec("folder.exe", empty), 5);
    EXPECT_EQ(dos_exec("Script.Exe", empty), 11);
}

TEST_F(Exec, ChildOutputOnTheConsoleIsDrawnAndRecorded) {
    // On the last row each of the two line ends scrolls: [one] goes from row 24 to 23 and then 22,
    // [two] from 24 to 23.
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
    // The program's own text comes first, so out.txt also shows that the child goes on at the same
    // file position and does not overwrite it.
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
    // What went to the file or to NUL was neither recorded nor drawn, so "[back]" is the whole
    // record and lands on row 0.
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
    // dos_exec returns once the child has ended, so the break has to come from a second thread.
    // Waiting for a nonzero host_running_child() keeps it from being raised before there is a
    // child to stop.
    std::thread typist([] {
        while (host_running_child() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        host_raise_break();
    });
    ASSERT_EQ(exec("sleep=5000 exit=3"), 0);
    typist.join();
    swap_program_vectors();
    // The high byte says how the child ended, the low byte is its code. Had the sleep run its
    // course, the code would be 3.
    EXPECT_EQ(dos_child_exit_code(), child_ended_by_ctrl_c << 8 | 255);
    EXPECT_FALSE(break_pending());
    host_raise_break();
    EXPECT_TRUE(break_pending());
}

// Is the process there and not a zombie?
bool alive(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    // The line reads "pid (name) state ...", and the name may itself contain ") ", so the last one
    // counts: in "12 (sh) S 1" the state is two characters after the bracket. With no such process
    // the text is empty and the answer is false.
    size_t end = text.rfind(") ");
    return end != std::string::npos && text[end + 2] != 'Z' && text[end + 2] != 'X';
}

// Polls up to 400 times, 5 ms apart, about 2 s in all, since the script may not have written its
// number yet; a missing or still empty file means another try. Gives 0 when the time is up.
pid_t pid_in(const std::string& path) {
    for (int i = 0; i < 400; ++i) {
        std::ifstream in(path);
        pid_t pid = 0;
        if (in >> pid && pid > 0) return pid;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return 0;
}

class ExecScript : public Exec {
   protected:
    // Runs `body` as a shell script in the folder.
    uint16_t run_script(const std::string& body) {
        std::string path = dir + "/child.sh";
        // The unnamed stream is closed at the end of the statement, so the script is complete on
        // disk before it is started.
        std::ofstream(path) << "#!/bin/sh\ncd '" << dir << "'\n" << body;
        chmod(path.c_str(), 0755);
        const uint8_t empty[] = {0, 0x0D};
        return dos_exec(path.c_str(), empty);
    }
};

// A child that ignores the break and SIGTERM: the second break does not end it either, the
// third does, and its end counts as one by Ctrl-C.
TEST_F(ExecScript, TheThirdBreakEndsAChildThatIgnoresTheOthers) {
    install_program_vectors();
    swap_program_vectors();
    bool alive_after[2] = {false, false};
    std::thread typist([&] {
        // The script sets its trap before it writes child.pid, so once the number can be read the
        // signals are already being ignored.
        pid_t child = pid_in(dir + "/child.pid");
        for (bool& after : alive_after) {
            host_raise_break();
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            after = alive(child);
        }
        host_raise_break();
    });
    ASSERT_EQ(run_script("trap '' INT TERM\necho $$ >child.pid\nwhile :; do sleep 0.05; done\n"),
              0);
    typist.join();
    swap_program_vectors();
    EXPECT_TRUE(alive_after[0]);
    EXPECT_TRUE(alive_after[1]);
    EXPECT_EQ(dos_child_exit_code(), child_ended_by_ctrl_c << 8 | 255);
    EXPECT_FALSE(break_pending());
}

// What the child leaves running in its process group ends with it: nothing writes into the
// folder afterwards. A part that ignores SIGTERM is killed after the grace.
TEST_F(ExecScript, NothingOfTheChildsGroupOutlivesIt) {
    // The stubborn part is a separate `sh -c` because `$$` in a plain subshell would give the
    // outer shell's number. The script waits for stubborn.pid to have content, and thus for the
    // trap to be set, before it exits with 4.
    ASSERT_EQ(
        run_script("(sleep 0.3; echo late >late.txt) &\necho $! >job.pid\n"
                   "sh -c 'trap \"\" TERM; echo $$ >stubborn.pid; while :; do sleep 0.05; done' &\n"
                   "while [ ! -s stubborn.pid ]; do sleep 0.01; done\nexit 4\n"),
        0);
    EXPECT_EQ(dos_child_exit_code(), 4);
    pid_t job = pid_in(dir + "/job.pid");
    pid_t stubborn = pid_in(dir + "/stubborn.pid");
    // A 0 from pid_in would make alive() false and let the checks below pass without a process
    // having been looked at.
    ASSERT_GT(job, 0);
    ASSERT_GT(stubborn, 0);
    // Reparented to init, they may stay zombies for a moment.
    for (int i = 0; i < 100 && (alive(job) || alive(stubborn)); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(alive(job));
    EXPECT_FALSE(alive(stubborn));
    // Longer than the job's 0.3 s sleep, so a surviving job would have written late.txt by now.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_NE(access((dir + "/late.txt").c_str(), F_OK), 0);
}

}  // namespace
