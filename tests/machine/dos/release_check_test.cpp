// INSTALL.SUM in INSTALL.EXE under dosbox: the demo release with its sums installs, one byte
// changed in its second archive fails before the first is extracted, and a drive with too
// little free space fails with both figures.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "machine/hardware.h"
#include "tests/machine/dos/dosbox_run.h"
#include "tests/support/temp_folder.h"

using dosbox::Folder;
using dosbox::Options;
using dosbox::Result;

namespace {

constexpr uint16_t enter = keystroke_enter;
constexpr uint16_t dump = dosbox::dump;

// The keystrokes of the few characters typed here: letters, ':' and '\'.
uint16_t key(char c) {
    // Each row holds neighbouring keys, so a letter's scan code is its row's first code plus its
    // index in the string.
    static const char* const rows[] = {"qwertyuiop", "asdfghjkl", "zxcvbnm"};
    static const uint8_t first_scan[] = {0x10, 0x1E, 0x2C};
    const char lower = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    for (int r = 0; r < 3; ++r) {
        // strchr also matches the terminating zero, so a zero character must skip the search or it
        // would be taken for a key past the row's end.
        const char* at = lower ? std::strchr(rows[r], lower) : nullptr;
        // Scan code in the high byte, character in the low byte with its case kept: 'D' is found
        // at index 2 of the second row, 0x1E + 2 = 0x20, giving 0x2044.
        if (at) return static_cast<uint16_t>(((first_scan[r] + (at - rows[r])) << 8) | c);
    }
    if (c == '3') return 0x0433;
    if (c == ':') return 0x273A;
    if (c == '\\') return 0x2B5C;
    // Any other character goes out with scan code 0.
    return static_cast<uint8_t>(c);
}

// The dump comes after the Enter that confirms the destination, so a run yields one screen, which
// the tests read as dumps[0].
std::vector<uint16_t> install_into(const std::string& destination) {
    std::vector<uint16_t> keys = {enter, key('3')};
    for (char c : destination) keys.push_back(key(c));
    keys.push_back(enter);
    keys.push_back(dump);
    return keys;
}

// Reads the archives as they are now: call it after add_demo_release, since a missing file would
// be dereferenced, and before damaging an archive, or the sums would match the damage.
std::string sums_of(const Folder& folder, uint64_t space) {
    std::string text;
    for (const char* name : {"DEMO1.TAR", "DEMO2.TAR"}) {
        const std::string bytes = *folder.read(name);
        char line[64];
        // CRC-32 as eight hex digits, then the size in bytes and the name.
        std::snprintf(line, sizeof line, "%08lx %zu %s\r\n",
                      crc32(0L, reinterpret_cast<const Bytef*>(bytes.data()),
                            static_cast<uInt>(bytes.size())),
                      bytes.size(), name);
        text += line;
    }
    return text + "space " + std::to_string(space) + "\r\n";
}

std::string message(const Result& r) {
    return r.dumps.empty() ? "no screen dump\n" + r.log : r.dumps.back().text();
}

TEST(DosboxReleaseCheck, SumsOfTheDemoReleaseInstall) {
    Folder folder;
    folder.add_demo_release();
    folder.write("INSTALL.SUM", sums_of(folder, 30000));
    Options options;
    options.keys = install_into("DEST");
    Result r = folder.run(options);
    // An assertion that stops the test, because the lines below index dumps[0].
    ASSERT_EQ(r.dumps.size(), 1u) << message(r);
    EXPECT_TRUE(r.dumps[0].shows("Installation Complete!")) << message(r);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_TRUE(folder.exists("DEST/QUORBX.EXE"));
}

TEST(DosboxReleaseCheck, OneByteChangedInTheSecondArchiveFailsBeforeAnyExtraction) {
    Folder folder;
    folder.add_demo_release();
    folder.write("INSTALL.SUM", sums_of(folder, 30000));
    std::string second = *folder.read("DEMO2.TAR");
    // Flipping one bit leaves the size unchanged, so only the CRC can tell the difference.
    second[700] ^= 0x01;
    folder.write("DEMO2.TAR", second);
    Options options;
    options.keys = install_into("DEST");
    Result r = folder.run(options);
    ASSERT_EQ(r.dumps.size(), 1u) << message(r);
    EXPECT_TRUE(r.dumps[0].shows("Installation failed!")) << message(r);
    EXPECT_TRUE(r.dumps[0].shows("The archive is damaged (not as INSTALL.SUM says): DEMO2.TAR"))
        << message(r);
    EXPECT_EQ(r.exit_code, 1);
    // The undamaged first archive would have created DEST had it been extracted before the second
    // was checked.
    EXPECT_FALSE(folder.exists("DEST"));
}

// Drive D: with one megabyte free, as dosbox's mount reports it through INT 21h 36h.
TEST(DosboxReleaseCheck, TooLittleFreeSpaceGivesBothFigures) {
    Folder folder;
    folder.add_demo_release();
    // The sums are right here; only the space figure, well above the one megabyte of D:, can stop
    // the installation.
    folder.write("INSTALL.SUM", sums_of(folder, 5000000));
    TempFolder small("mvk-dosbox-small");
    Options options;
    options.drive_d = small.string();
    options.drive_d_options = "-freesize 1";
    options.keys = install_into("D:\\DEST");
    Result r = folder.run(options);
    ASSERT_EQ(r.dumps.size(), 1u) << message(r);
    EXPECT_TRUE(r.dumps[0].shows("Installation failed!")) << message(r);
    // The free figure that follows is left unmatched; the next check only looks for the text after
    // it.
    EXPECT_TRUE(r.dumps[0].shows("Not enough free space: 5000000 bytes needed, ")) << message(r);
    EXPECT_TRUE(r.dumps[0].shows(" free.")) << message(r);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(std::filesystem::is_empty(small.path()));
}

}  // namespace
