// The installer writes nothing but the destination directory: for each way an installation
// run can fail or refuse what it was given, the release directory and its parent are byte for
// byte, mode for mode and time for time as they were, apart from the destination itself.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/startup.h"
#include "machine/host/headless.h"
#include "tests/install/install_fixture.h"
#include "tests/support/tree_snapshot.h"

namespace {

namespace fs = std::filesystem;
using namespace tree_snapshot;

const char* failing_extractor = "#!/bin/sh\nexit 3\n";
const char* quiet_extractor = "#!/bin/sh\nexit 0\n";
// Unpacks into the last argument, as the demo's extractor does, so that a destination that
// reached it split would show as files outside the destination.
const char* unpacking_extractor = "#!/bin/sh\nfor last; do :; done\ntouch \"$last/$2.out\"\n";

struct FailureRow {
    const char* name;
    std::string install_dat;  // empty: no install.dat
    const char* extractor;    // null: no xtr.exe
    // As typed, relative to the release directory; after a refused one comes Ctrl-Break.
    const char* destination;
    int exit_code;
    const char* existing = nullptr;   // a file of that name in the release directory
    std::string release = "release";  // the release directory's name in the parent
    bool fifo_script = false;         // install.dat is a FIFO
};

std::string script(const char* command_template) {
    return install_test::release_record({"DISK1.ZIP", "DISK2.ZIP"})
        .command_template(command_template)
        .str();
}

std::vector<FailureRow> rows() {
    const std::string good = script("xtr -e %f -o %d");
    std::vector<FailureRow> out = {
        {"missing_install_dat", "", quiet_extractor, "OUT", 1},
        {"short_install_dat", good.substr(0, 700), quiet_extractor, "OUT", 100},
        {"unusable_template", script("xtr %d -e %f"), quiet_extractor, "OUT", 1},
        {"missing_extractor", good, nullptr, "OUT", 1},
        {"failing_extractor", good, failing_extractor, "OUT", 1},
        {"destination_parent_missing", good, quiet_extractor, "NONE/OUT", 3},
        {"destination_is_a_file", good, quiet_extractor, "OUT", 5, "OUT"},
        // Refused at the prompt: the host would read them otherwise. (Blanks reach the
        // extractor whole, as one argument.)
        {"destination_with_quotes", good, unpacking_extractor, "a\"b c\"d", 255},
        {"destination_with_a_drive", good, unpacking_extractor, "C:\\DEMO", 255},
        {"destination_with_backslashes", good, unpacking_extractor, "..\\..\\bs", 255},
        // The extractor is the release's own: xtr.exe beside the release never runs.
        {"extractor_outside_the_release", script("../xtr -e %f -o %d"), unpacking_extractor, "OUT",
         1},
        {"extractor_path_cut_to_a_shell", script((std::string(72, '/') + "sh -e %f -o %d").c_str()),
         unpacking_extractor, "OUT", 1},
        {"install_dat_is_a_fifo", "", quiet_extractor, "OUT", 1},
        {"release_path_too_long", good, unpacking_extractor, "OUT", 1},
        {"release_path_with_a_backslash", good, unpacking_extractor, "OUT", 1},
    };
    out[12].fifo_script = true;
    out[13].release = std::string(250, 'r');
    out[14].release = "re\\lease";
    return out;
}

void PrintTo(const FailureRow& row, std::ostream* os) {
    *os << row.name;
}

class NothingLost : public ::testing::TestWithParam<FailureRow> {};

TEST_P(NothingLost, OnlyTheDestinationChanges) {
    const FailureRow& row = GetParam();
    TempFolder parent;
    parent.write("beside.txt", "next to the release\n");
    // An extractor beside the release that leaves a mark if it is ever started.
    parent.write("xtr.exe", "#!/bin/sh\ntouch \"$(dirname \"$0\")/STARTED\"\n", true);
    fs::create_directory(parent / row.release);
    const std::string release = (parent / row.release).string();
    auto write = [&](const std::string& name, const std::string& bytes, bool exec = false) {
        parent.write(row.release + "/" + name, bytes, exec);
    };
    write("mvk.nfo", "About the release.\r\n");
    write("mvk-rel.lst", "The list.\r\n");
    write("DISK1.ZIP", std::string(3000, 'Z'));
    write("DISK2.ZIP", std::string(2000, 'Y'));
    if (!row.install_dat.empty()) write("install.dat", row.install_dat);
    if (row.fifo_script) {
        ASSERT_EQ(mkfifo((release + "/install.dat").c_str(), 0644), 0);
    }
    if (row.extractor) write("xtr.exe", row.extractor, true);
    if (row.existing) write(row.existing, "a file, not a directory\n");
    // A read-only file too: nothing may take its protection off.
    write("readme.ro", "keep\n");
    fs::permissions(parent / row.release / "readme.ro", fs::perms::owner_read);

    const Tree before = take(parent.path());

    headless::Options options;
    options.directory = release;
    options.keys = {headless::key_enter, headless::key_for('3')};
    headless::add_text(options.keys, row.destination);
    options.keys.push_back(headless::key_enter);
    // A refused destination is asked for again: the break ends the run there. Elsewhere it
    // would reach a running extractor as Ctrl-C.
    if (row.exit_code == 255) options.keys.push_back(headless::key_break);
    headless::Result r = headless::run(run_installer, options);
    EXPECT_FALSE(r.starved);
    EXPECT_EQ(r.exit_code, row.exit_code) << r.stdout_bytes;

    Tree after = take(parent.path());
    // The destination may have been made, empty: no extractor wrote into it.
    const std::string destination =
        (fs::path(row.release) / row.destination).lexically_normal().string();
    EXPECT_TRUE(forget_made_directory(after, before, parent.path(), destination))
        << destination << " was written into";
    EXPECT_TRUE(after == before) << "outside the destination:\n" << describe(before, after);
}

INSTANTIATE_TEST_SUITE_P(EveryFailure, NothingLost, ::testing::ValuesIn(rows()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
