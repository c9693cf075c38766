// Silencing the standard output handle around a child program.
#include <gtest/gtest.h>

#include <string>

#include "install/install.h"
#include "install_fixture.h"
#include "machine/host/headless.h"
#include "machine/machine.h"

using namespace install_test;

namespace {

// Exercises silence_output() and restore_output() directly on the headless machine, without
// running the installer. What the tests share is the machine's standard output handle, so SetUp
// resets the machine with a new temporary directory before each one. A test points the handle
// somewhere, writes a marker through it with write_stdout(), and then looks for the marker on the
// console or in a file.
class Silencing : public ::testing::Test {
   protected:
    void SetUp() override {
        headless::Options options;
        options.directory = dir.path().string();
        headless::reset(options);
    }
    static void write_stdout(const std::string& text) {
        uint16_t done = 0;
        dos_write(stdout_handle, text.data(), static_cast<uint16_t>(text.size()), &done);
    }
    // Handle 1 pointed at a file of the run's directory, as a shell redirection would.
    static void redirect_stdout_to(const char* name) {
        uint16_t handle = 0;
        ASSERT_EQ(dos_create(name, 0, &handle), 0);
        // Handle 1 now refers to the file by itself, so closing the first handle afterwards leaves
        // it open.
        ASSERT_EQ(dos_force_duplicate(handle, stdout_handle), 0);
        dos_close(handle);
    }
    // Console output of handle 1 lands in the captured standard output or on the screen.
    static bool reached_console(const std::string& text) {
        headless::Result r = headless::snapshot();
        if (r.stdout_bytes.find(text) != std::string::npos) return true;
        // Rows are searched one by one, so a marker that wrapped onto the next row would be
        // missed; keep markers short.
        for (int row = 0; row < 25; ++row) {
            if (r.row_text(row).find(text) != std::string::npos) return true;
        }
        return false;
    }
    TempFolder dir;
};

TEST_F(Silencing, TwoSilencesThenOneRestoreBringTheConsoleBack) {
    EXPECT_TRUE(silence_output("nul"));
    write_stdout("LOST-ONE");
    EXPECT_TRUE(silence_output("nul"));
    write_stdout("LOST-TWO");
    // One restore is enough after two silences: the second must not take the null device for the
    // target to return to.
    restore_output();
    write_stdout("SHOWN");
    EXPECT_FALSE(reached_console("LOST"));
    EXPECT_TRUE(reached_console("SHOWN"));
}

TEST_F(Silencing, RestoreWithoutSilenceChangesNothing) {
    redirect_stdout_to("out.txt");
    // A restore that went to the console regardless would undo the redirection made above.
    restore_output();
    write_stdout("KEPT");
    EXPECT_EQ(dir.read("out.txt"), "KEPT");
    EXPECT_FALSE(reached_console("KEPT"));
}

TEST_F(Silencing, RestoreGoesToTheConsoleNotTheEarlierTarget) {
    redirect_stdout_to("before.txt");
    ASSERT_TRUE(silence_output("nul"));
    restore_output();
    write_stdout("AFTER");
    EXPECT_EQ(dir.read("before.txt"), "");
    EXPECT_TRUE(reached_console("AFTER"));
}

TEST_F(Silencing, NullDeviceCreatesNoFileInAnySpelling) {
    for (const char* name : {"nul", "NUL", "Nul"}) {
        ASSERT_TRUE(silence_output(name)) << name;
        write_stdout("GONE");
        restore_output();
    }
    // On a host that tells case apart, "NUL" or "Nul" taken as an ordinary name would leave a file
    // here.
    EXPECT_TRUE(fs::is_empty(dir.path()));
    EXPECT_FALSE(reached_console("GONE"));
}

TEST_F(Silencing, OrdinaryNameIsCreatedOrEmptied) {
    dir.write("log.txt", "old contents");
    ASSERT_TRUE(silence_output("log.txt"));
    write_stdout("new");
    restore_output();
    // Writing over the old text without emptying the file would leave "new contents".
    EXPECT_EQ(dir.read("log.txt"), "new");
}

TEST_F(Silencing, NameWithoutRoomForItsZeroIsRefused) {
    // 78 characters and the closing zero take 79 bytes and fit; 79 characters would need 80. The
    // longer name is refused, not cut, so no file with a shortened name appears.
    const std::string longest(78, 'a'), too_long(79, 'b');
    EXPECT_FALSE(silence_output(too_long.c_str()));
    write_stdout("STILL-HERE");
    EXPECT_TRUE(reached_console("STILL-HERE"));
    EXPECT_FALSE(dir.exists(too_long));

    EXPECT_TRUE(silence_output(longest.c_str()));
    restore_output();
    EXPECT_TRUE(dir.exists(longest));
}

TEST_F(Silencing, FailedCreateLeavesHandleOne) {
    // The directory does not exist, so the create fails. Handle 1 keeps its target, and the failed
    // call must not count as a silence to be restored.
    EXPECT_FALSE(silence_output("MISSING\\X.TXT"));
    restore_output();  // nothing to restore
    write_stdout("VISIBLE");
    EXPECT_TRUE(reached_console("VISIBLE"));
}

}  // namespace
