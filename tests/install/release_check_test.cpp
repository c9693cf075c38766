// INSTALL.SUM in the menu's Full Installation on the headless machine: damaged, missing and
// malformed releases fail before anything is made, whole ones install.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/startup.h"
#include "install/install.h"
#include "platform/console.h"
#include "platform/dos_services.h"
#include "install_fixture.h"
#include "machine/host/headless.h"

using namespace install_test;

namespace {

// Checks that a release is compared with its INSTALL.SUM before the destination is made or an
// archive extracted. SetUp builds a whole release, each test then damages one part of it, and
// expect_refused() runs the installer and looks for the reason on the screen and for the absence
// of folder and log. One test calls check_release() alone, so that the progress line is still on
// the screen when the run ends.
std::string trimmed_row(const headless::Result& r, int row) {
    std::string s = r.row_text(row);
    return s.substr(0, s.find_last_not_of(' ') + 1);
}

class ReleaseCheck : public ::testing::Test {
   protected:
    TempFolder dir{"mvk-release-check"};
    const std::vector<std::string> archives = {"ONE.TAR", "TWO.TAR"};

    void SetUp() override {
        dir.write("install.dat", release_record(archives).str());
        dir.write("xtr.exe", test_extractor, true);
        dir.write("ONE.TAR", std::string(10000, 'a'));
        dir.write("TWO.TAR", std::string(70000, 'b'));  // more than one read block
        // Written last, because install_sum_for is given the folder and needs the archives in
        // their final state. A test that changes an archive afterwards leaves this file as it is,
        // and that is the mismatch being tested.
        dir.write("INSTALL.SUM", install_sum_for(dir, archives, 5000));
    }
    headless::Result install() {
        headless::Options options;
        options.directory = dir.string();
        options.keys = {headless::key_enter, headless::key_for('3')};
        headless::add_text(options.keys, "inst");
        options.keys.push_back(headless::key_enter);
        headless::Result r = headless::run(run_installer, options);
        EXPECT_FALSE(r.starved);
        return r;
    }
    // Failed with this line, and nothing made or extracted.
    void expect_refused(const std::string& why) {
        headless::Result r = install();
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(trimmed_row(r, 1), "Installation failed!");
        EXPECT_EQ(trimmed_row(r, 2), why);
        EXPECT_FALSE(dir.exists("inst"));
        EXPECT_FALSE(dir.exists("xtr.log"));
    }
};

TEST_F(ReleaseCheck, WholeReleaseInstalls) {
    headless::Result r = install();
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(trimmed_row(r, 1), "Installation Complete!");
    EXPECT_TRUE(dir.exists("inst/TWO.TAR.out"));
}

TEST_F(ReleaseCheck, OneByteChangedInTheSecondArchiveFailsBeforeTheFirstIsExtracted) {
    std::string two = dir.read("TWO.TAR");
    // Flipping one bit keeps the size, so only the contents can give it away. Offset 65537 lies
    // past the first 65536 bytes, so a check that stopped there would miss it.
    two[65537] ^= 1;
    dir.write("TWO.TAR", two);
    expect_refused("The archive is damaged (not as INSTALL.SUM says): TWO.TAR");
}

// The check's progress line stands in the installing notice's free row, white on cyan; a
// failed check leaves it at the archive that failed.
TEST_F(ReleaseCheck, ProgressLineInTheInstallingNotice) {
    std::string two = dir.read("TWO.TAR");
    two[1] ^= 1;
    dir.write("TWO.TAR", two);
    headless::Options options;
    options.directory = dir.string();
    // The lambda takes the place of run_installer and captures nothing, so the destination is set
    // inside it. The result of the check becomes the exit code, 1 for a refusal.
    headless::Result r = headless::run(
        [] {
            init_console();
            ShortString<255> destination;
            short_string_set(destination, "inst");
            end_program(check_release(destination, true) ? 0 : 1);
        },
        options);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.row_text(11).substr(27, 22), "\xb3  .. INSTALLING ..  \xb3");
    // The changed byte is the second of 70000, yet the line reads 100%: the archive is read to its
    // end before it is judged. The 20 cells lie between the notice's borders at columns 27 and 48.
    EXPECT_EQ(r.row_text(12).substr(28, 20), " TWO.TAR       100% ");
    EXPECT_EQ(r.attr(30, 12), 0x3F);
    EXPECT_FALSE(r.cursor_visible);
}

TEST_F(ReleaseCheck, ArchiveOfAnotherSizeOrMissing) {
    dir.write("TWO.TAR", dir.read("TWO.TAR") + "x");
    expect_refused("The archive is damaged (not as INSTALL.SUM says): TWO.TAR");
    // The file has 70001 bytes after the first case, so cutting it to 69999 leaves it one short:
    // one byte too many and one too few are both refused.
    dir.write("TWO.TAR", dir.read("TWO.TAR").substr(0, 69999));
    expect_refused("The archive is damaged (not as INSTALL.SUM says): TWO.TAR");
    std::filesystem::remove(dir / "TWO.TAR");
    // A missing archive gets its own message, distinct from a damaged one.
    expect_refused("The archive is missing or cannot be read: TWO.TAR");
}

TEST_F(ReleaseCheck, MalformedSumIsSaidAsSuch) {
    dir.write("INSTALL.SUM", "00000000 1 ONE.TAR\r\n00000000 x TWO.TAR\r\nspace 1\r\n");
    expect_refused("INSTALL.SUM is malformed: no number of bytes on line 2.");
    dir.write("INSTALL.SUM", "00000000 1 ONE.TAR\r\n");
    expect_refused("INSTALL.SUM is malformed: no space line.");
}

}  // namespace
