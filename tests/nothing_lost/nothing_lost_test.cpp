// The installer writes nothing but the destination directory: for each way an installation
// run can fail, the release directory and its parent are byte for byte, mode for mode and
// time for time as they were, apart from the destination itself.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "app/startup.h"
#include "machine/host/headless.h"
#include "tests/install/install_fixture.h"

namespace {

namespace fs = std::filesystem;
using install_test::Record;

// Everything under `root` that a run could have touched.
struct Entry {
    fs::file_type type;
    unsigned mode;
    long long mtime_ns;
    std::string bytes;
    bool operator==(const Entry&) const = default;
};
using Tree = std::map<std::string, Entry>;

Tree snapshot(const fs::path& root) {
    Tree tree;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        struct stat st;
        lstat(e.path().c_str(), &st);
        Entry entry{e.symlink_status().type(), static_cast<unsigned>(st.st_mode),
                    st.st_mtim.tv_sec * 1000000000ll + st.st_mtim.tv_nsec, ""};
        if (entry.type == fs::file_type::regular) {
            std::ifstream in(e.path(), std::ios::binary);
            entry.bytes.assign(std::istreambuf_iterator<char>(in), {});
        }
        tree[fs::relative(e.path(), root).string()] = entry;
    }
    return tree;
}

std::string describe(const Tree& before, const Tree& after) {
    std::string d;
    for (const auto& [name, entry] : after) {
        auto it = before.find(name);
        if (it == before.end())
            d += "  new: " + name + "\n";
        else if (!(it->second == entry))
            d += "  changed: " + name + "\n";
    }
    for (const auto& [name, entry] : before)
        if (!after.count(name)) d += "  gone: " + name + "\n";
    return d;
}

const char* failing_extractor = "#!/bin/sh\nexit 3\n";
const char* quiet_extractor = "#!/bin/sh\nexit 0\n";

struct FailureRow {
    const char* name;
    std::string install_dat;  // empty: no install.dat
    const char* extractor;    // null: no xtr.exe
    const char* destination;  // as typed, relative to the release directory
    const char* existing;     // a file of that name in the release directory, or null
    int exit_code;
};

std::string script(const char* command_template) {
    return install_test::release_record({"DISK1.ZIP", "DISK2.ZIP"})
        .command_template(command_template)
        .str();
}

std::vector<FailureRow> rows() {
    const std::string good = script("xtr -e %f -o %d");
    return {
        {"missing_install_dat", "", quiet_extractor, "OUT", nullptr, 0},
        {"short_install_dat", good.substr(0, 700), quiet_extractor, "OUT", nullptr, 100},
        {"unusable_template", script("xtr %d -e %f"), quiet_extractor, "OUT", nullptr, 1},
        {"missing_extractor", good, nullptr, "OUT", nullptr, 1},
        {"failing_extractor", good, failing_extractor, "OUT", nullptr, 1},
        {"destination_parent_missing", good, quiet_extractor, "NONE/OUT", nullptr, 3},
        {"destination_is_a_file", good, quiet_extractor, "OUT", "OUT", 5},
    };
}

void PrintTo(const FailureRow& row, std::ostream* os) {
    *os << row.name;
}

class NothingLost : public ::testing::TestWithParam<FailureRow> {};

TEST_P(NothingLost, OnlyTheDestinationChanges) {
    const FailureRow& row = GetParam();
    TempFolder parent;
    parent.write("beside.txt", "next to the release\n");
    fs::create_directory(parent / "release");
    const std::string release = (parent / "release").string();
    auto write = [&](const std::string& name, const std::string& bytes, bool exec = false) {
        parent.write("release/" + name, bytes, exec);
    };
    write("mvk.nfo", "About the release.\r\n");
    write("mvk-rel.lst", "The list.\r\n");
    write("DISK1.ZIP", std::string(3000, 'Z'));
    write("DISK2.ZIP", std::string(2000, 'Y'));
    if (!row.install_dat.empty()) write("install.dat", row.install_dat);
    if (row.extractor) write("xtr.exe", row.extractor, true);
    if (row.existing) write(row.existing, "a file, not a directory\n");
    // A read-only file too: nothing may take its protection off.
    write("readme.ro", "keep\n");
    fs::permissions(parent / "release/readme.ro", fs::perms::owner_read);

    const Tree before = snapshot(parent.path());

    headless::Options options;
    options.directory = release;
    options.keys = {headless::key_enter, headless::key_for('3')};
    std::string typed = row.destination;
    for (char& c : typed)
        if (c == '/') c = '\\';
    headless::add_text(options.keys, typed);
    options.keys.push_back(headless::key_enter);
    headless::Result r = headless::run(run_installer, options);
    EXPECT_FALSE(r.starved);
    EXPECT_EQ(r.exit_code, row.exit_code) << r.stdout_bytes;

    Tree after = snapshot(parent.path());
    // The destination may have been made, empty: no extractor wrote into it.
    const std::string destination = fs::path("release") / row.destination;
    if (!before.count(destination) && after.count(destination)) {
        EXPECT_EQ(after[destination].type, fs::file_type::directory);
        EXPECT_TRUE(fs::is_empty(parent.path() / destination));
        after.erase(destination);
        // Making it is a change of its parent directory's time, and only of that.
        const std::string made_in = fs::path(destination).parent_path();
        if (after.count(made_in) && before.count(made_in))
            after[made_in].mtime_ns = before.at(made_in).mtime_ns;
    }
    EXPECT_TRUE(after == before) << "outside the destination:\n" << describe(before, after);
}

INSTANTIATE_TEST_SUITE_P(EveryFailure, NothingLost, ::testing::ValuesIn(rows()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
